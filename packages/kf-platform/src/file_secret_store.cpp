// One file per item in a private directory. Every call opens the directory afresh and works
// relative to that descriptor, so the item files are reached only by names we made.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <sodium.h>

#include "kf_core/util/atomic_file.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kf_platform {
namespace {

using kf_core::util::SecretBuffer;

using kf_core::util::UniqueFd;
namespace fs = std::filesystem;
using kf_core::util::errno_text;

// Larger item files are refused on reading rather than loaded whole.
constexpr off_t kMaxItemBytes = 16 * 1024 * 1024;

// The length goes first, as eight bytes with the highest first, so the joined input can be split
// in only one way: "ab" and "c" give 2 a b 1 c, while "a" and "bc" give 1 a 2 b c. Without the
// lengths both pairs would hash to the same name.
void append_with_length(std::string& out, std::string_view text) {
  std::uint64_t n = text.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(text);
}

// "item-" and the SHA-256 of a label, then service and account each with its length: a name of
// our own alphabet that no two (service, account) pairs share.
std::string item_name(std::string_view service, std::string_view account) {
  std::string input = "kf-platform/secret-file/v1";
  append_with_length(input, service);
  append_with_length(input, account);
  return "item-" + kf_core::util::sha256_hex(input);
}

// read, write and erase each call open_directory(), derive the file name with item_name() and act
// on it relative to the descriptor. Neither descriptor nor item is kept between calls, so a folder
// that was removed or changed hands is noticed at the next one. Trouble with the directory is
// reported as NoStorageAccess, trouble with an item as PlatformFailure.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path directory) : directory_(std::move(directory)) {}

  // Creates the directory when missing and opens it, checking that it is ours and private.
  std::expected<UniqueFd, SecretStoreError> open_directory() const {
    auto unreachable = [&](int err) {
      return std::unexpected(SecretStoreError::no_storage_access(fmt::format("{}: {}", directory_.string(), errno_text(err))));
    };
    UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only a missing directory is made; other failures, such as a file in its place, go on to the
    // error below. Missing parents get the default mode, the directory itself 0700. EEXIST from
    // mkdir means that something else made it first, and the second open then decides whether it
    // can be used.
    if (!dir && errno == ENOENT) {
      std::error_code ec;
      if (directory_.has_parent_path()) fs::create_directories(directory_.parent_path(), ec);
      if (ec) return unreachable(ec.value());
      if (::mkdir(directory_.c_str(), 0700) != 0 && errno != EEXIST) return unreachable(errno);
      dir = UniqueFd(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir) return unreachable(errno);
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return unreachable(errno);
    if (st.st_uid != ::geteuid()) {
      return std::unexpected(SecretStoreError::no_storage_access(
          fmt::format("{}: the directory belongs to another user", directory_.string())));
    }
    // The mask takes in the set-id and sticky bits, so 0755 and 02700 are both put back to 0700.
    // Going through the descriptor changes the same directory whose owner was just checked,
    // whatever the path names by now.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return unreachable(errno);
    return dir;
  }

 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) override {
    auto dir = open_directory();
    if (!dir) return std::unexpected(dir.error());
    const std::string name = item_name(service, account);
    // O_NOFOLLOW makes a symbolic link under the item's name an error instead of reading its
    // target. O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which
    // the regular-file check then refuses.
    UniqueFd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file && errno == ENOENT) return std::optional<SecretBuffer>();
    if (!file) return std::unexpected(failure(name, errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(failure(name, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(failure(name, "not a regular file"));
    if (st.st_size > kMaxItemBytes) return std::unexpected(failure(name, "item file too large"));

    std::string bytes;
    // The extra byte leaves room for the read that reports the end of the file: for 10 bytes the
    // buffer has 11, the first read usually returns 10 and the next 0, with no growth. The buffer
    // fills up only when the file grew after fstat.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (bytes.size() > static_cast<std::size_t>(kMaxItemBytes)) {
          kf_core::util::wipe(bytes);
          return std::unexpected(failure(name, "item file too large"));
        }
        // Growing by resize() could free the old buffer with the secret still in it, so the bytes
        // are moved to a new string by hand and the old one is wiped first.
        std::string bigger(bytes.size() * 2, '\0');
        std::memcpy(bigger.data(), bytes.data(), used);
        kf_core::util::wipe(bytes);
        bytes = std::move(bigger);
      }
      const ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved before the wipe, since later calls may change errno.
        const int err = errno;
        kf_core::util::wipe(bytes);
        return std::unexpected(failure(name, err));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return std::optional<SecretBuffer>(SecretBuffer(std::move(bytes)));
  }

  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    auto dir = open_directory();
    if (!dir) return std::unexpected(dir.error());
    const std::string name = item_name(service, account);
    kf_core::util::AtomicWriteOptions options;
    options.create_mode = 0600;
    options.exact_mode = 0600;  // owner read and write, whatever the umask
    auto written = kf_core::util::write_file_atomically(dir->get(), name, value, std::move(options));
    if (!written) {
      using Step = kf_core::util::AtomicWriteError::Step;
      const auto& error = written.error();
      if (error.step == Step::Random)
        return std::unexpected(SecretStoreError::platform_failure("random source: " + errno_text(error.err)));
      // A temporary file that could not be made is named in the error; later steps name the item.
      return std::unexpected(failure(error.step == Step::Create ? error.temp_name : name, error.errno_value()));
    }
    return {};
  }

  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    auto dir = open_directory();
    if (!dir) return std::unexpected(dir.error());
    const std::string name = item_name(service, account);
    // A name that is already gone is the answer false, not an error, so erasing twice gives true
    // and then false.
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0) {
      if (errno == ENOENT) return false;
      return std::unexpected(failure(name, errno));
    }
    ::fsync(dir->get());
    return true;
  }

 private:
  SecretStoreError failure(const std::string& name, int err) const { return failure(name, errno_text(err)); }
  SecretStoreError failure(const std::string& name, std::string_view what) const {
    return SecretStoreError::platform_failure(fmt::format("{}: {}", (directory_ / name).string(), what));
  }

  fs::path directory_;
};

}  // namespace

std::expected<std::unique_ptr<SecretStore>, SecretStoreError> make_file_secret_store(const fs::path& directory) {
  if (directory.empty()) return std::unexpected(SecretStoreError::no_storage_access("no directory given for the file store"));
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::unexpected(SecretStoreError::platform_failure("libsodium could not be initialised"));
  std::error_code ec;
  // Made absolute once, so that a later change of the working directory does not point the store
  // at another folder.
  fs::path absolute = fs::absolute(directory, ec);
  if (ec) return std::unexpected(SecretStoreError::no_storage_access(fmt::format("{}: {}", directory.string(), ec.message())));
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();  // "dir/" names "dir"
  auto store = std::make_unique<FileSecretStore>(std::move(absolute));
  // Opened here only to report an unusable folder at once; this descriptor closes again and each
  // later call opens its own.
  if (auto dir = store->open_directory(); !dir) return std::unexpected(dir.error());
  return store;
}

}  // namespace kf_platform
