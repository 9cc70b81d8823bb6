#include "kf_core/util/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "kf_core/util/hex.hpp"

namespace kf_core::util {
namespace {

using Step = AtomicWriteError::Step;

// The most bytes handed to one write call.
constexpr std::size_t kWriteChunkBytes = 65'536;
// Written bytes the disk is asked to start on while the rest is still being written.
constexpr std::uint64_t kWritebackBytes = 1 << 20;

// ".<target name>.tmp-<16 random hexadecimal digits>", or the prefix, the digits and ".tmp".
std::expected<std::string, int> random_temp_name(std::string_view target_name, std::string_view prefix) {
  std::array<std::uint8_t, 8> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    got += static_cast<std::size_t>(n);
  }
  if (!prefix.empty()) {
    std::string name(prefix);
    name.append(hex_lower(random)).append(".tmp");
    return name;
  }
  // Appended piece by piece: GCC 12 at -O2 misreads `"." + std::string(...)` (an insert at
  // the front) as a copy of up to SIZE_MAX bytes (-Wstringop-overflow).
  std::string name = ".";
  name.append(target_name).append(".tmp-").append(hex_lower(random));
  return name;
}

// Moves `from` to `to` in the folder only when `to` does not exist: false when it does.
std::expected<bool, int> move_if_absent(int dir_fd, const std::string& from, const std::string& to) {
  if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno);
  }
  ::unlinkat(dir_fd, from.c_str(), 0);
  return true;
}

// An unnamed file in the folder, when the file system has them and /proc is there to give it
// a name later; nullopt otherwise.
std::expected<std::optional<UniqueFd>, int> open_unnamed(int dir_fd, mode_t mode) {
  if (::access("/proc/self/fd", X_OK) != 0) return std::nullopt;
  UniqueFd file(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (file) return std::optional<UniqueFd>(std::move(file));
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
  return std::unexpected(errno);
}

}  // namespace

AtomicWriteSyscalls AtomicWriteSyscalls::system() {
  return AtomicWriteSyscalls{
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int old_dir, const char* old_name, int new_dir, const char* new_name) {
        return ::renameat(old_dir, old_name, new_dir, new_name);
      },
  };
}

int AtomicWriteError::errno_value() const { return err != 0 ? err : EIO; }

AtomicFileWriter::AtomicFileWriter(int dir_fd, std::string target_name, std::string temp_name, UniqueFd file,
                                   AtomicWriteOptions options)
    : dir_fd_(dir_fd),
      target_name_(std::move(target_name)),
      temp_name_(std::move(temp_name)),
      file_(std::move(file)),
      options_(std::move(options)) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : dir_fd_(other.dir_fd_),
      target_name_(std::move(other.target_name_)),
      temp_name_(std::move(other.temp_name_)),
      file_(std::move(other.file_)),
      options_(std::move(other.options_)),
      written_(other.written_),
      flushed_(other.flushed_),
      synced_(other.synced_),
      armed_(std::exchange(other.armed_, false)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (!armed_) return;
  file_.reset();
  if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
}

AtomicWriteError AtomicFileWriter::failure(Step step, int err) const { return AtomicWriteError{step, err, temp_name_}; }

std::expected<AtomicFileWriter, AtomicWriteError> AtomicFileWriter::create(int dir_fd, std::string target_name,
                                                                           AtomicWriteOptions options) {
  std::string temp_name = options.temp_name;
  UniqueFd file;
  if (temp_name.empty() && options.unnamed) {
    auto unnamed = open_unnamed(dir_fd, options.create_mode);
    if (!unnamed) return std::unexpected(AtomicWriteError{Step::Create, unnamed.error(), {}});
    if (*unnamed) file = std::move(**unnamed);
  }
  if (!file) {
    if (temp_name.empty()) {
      auto random = random_temp_name(target_name, options.temp_prefix);
      if (!random) return std::unexpected(AtomicWriteError{Step::Random, random.error(), {}});
      temp_name = std::move(*random);
    } else if (::unlinkat(dir_fd, temp_name.c_str(), 0) != 0 && errno != ENOENT) {
      // A fixed name may hold a leftover of an earlier write, or anything planted there.
      return std::unexpected(AtomicWriteError{Step::Create, errno, temp_name});
    }
    file = UniqueFd(::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             options.create_mode));
    if (!file) return std::unexpected(AtomicWriteError{Step::Create, errno, temp_name});
  }

  AtomicFileWriter writer(dir_fd, std::move(target_name), std::move(temp_name), std::move(file), std::move(options));
  if (const auto mode = writer.options_.exact_mode) {
    // The creation mode went through the umask.
    struct stat st {};
    if (::fstat(writer.file_.get(), &st) != 0) return std::unexpected(writer.failure(Step::Stat, errno));
    if ((st.st_mode & 07777) != *mode && ::fchmod(writer.file_.get(), *mode) != 0)
      return std::unexpected(writer.failure(Step::Chmod, errno));
  }
  return writer;
}

std::expected<void, AtomicWriteError> AtomicFileWriter::write(std::string_view bytes) {
  if (!file_ || synced_) return std::unexpected(failure(Step::Write, EBADF));
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kWriteChunkBytes);
    const ssize_t n = options_.syscalls.write(file_.get(), bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(Step::Write, errno));
    }
    if (n == 0) return std::unexpected(failure(Step::Write, 0));
    written_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    start_writeback();
  }
  return {};
}

std::expected<void, AtomicWriteError> AtomicFileWriter::write(std::span<const std::uint8_t> bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Lets the disk start on what is written while the rest is still being written, so the
// final flush waits only for the tail. Advice only: failures are left to the flush.
void AtomicFileWriter::start_writeback() {
  if (written_ - flushed_ < kWritebackBytes) return;
  ::sync_file_range(file_.get(), static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                    SYNC_FILE_RANGE_WRITE);
  flushed_ = written_;
}

std::expected<void, AtomicWriteError> AtomicFileWriter::finish() {
  if (!file_ || synced_) return {};
  if (options_.syscalls.fsync(file_.get()) != 0) return std::unexpected(failure(Step::Sync, errno));
  synced_ = true;
  // An unnamed file stays open until it has its name: the descriptor is the only way to it.
  if (temp_name_.empty()) return {};
  // After EINTR the descriptor is closed all the same, and the content already synced.
  if (file_.close() != 0 && errno != EINTR) return std::unexpected(failure(Step::Close, errno));
  return {};
}

// Names the unnamed file with a fresh random name (another one should that be taken).
std::expected<void, AtomicWriteError> AtomicFileWriter::link_unnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
  int err = EEXIST;
  for (int attempt = 0; attempt < 3 && err == EEXIST; ++attempt) {
    auto name = random_temp_name(target_name_, options_.temp_prefix);
    if (!name) return std::unexpected(failure(Step::Random, name.error()));
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd_, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_name_ = std::move(*name);
      return {};
    }
    err = errno;
  }
  return std::unexpected(failure(Step::Link, err));
}

std::expected<AtomicWriteOutcome, AtomicWriteError> AtomicFileWriter::commit() {
  if (!armed_) return std::unexpected(failure(Step::Rename, EBADF));
  if (auto done = finish(); !done) return std::unexpected(done.error());
  if (temp_name_.empty()) {
    if (auto linked = link_unnamed(); !linked) return std::unexpected(linked.error());
    if (file_.close() != 0 && errno != EINTR) return std::unexpected(failure(Step::Close, errno));
  }
  AtomicWriteOutcome outcome;
  if (options_.replace) {
    if (options_.syscalls.renameat(dir_fd_, temp_name_.c_str(), dir_fd_, target_name_.c_str()) != 0)
      return std::unexpected(failure(Step::Rename, errno));
  } else {
    auto moved = move_if_absent(dir_fd_, temp_name_, target_name_);
    if (!moved) return std::unexpected(failure(Step::Rename, moved.error()));
    outcome.placed = *moved;
    if (!outcome.placed) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  }
  armed_ = false;
  if (options_.syscalls.fsync(dir_fd_) != 0) outcome.folder_sync_error = errno;
  return outcome;
}

std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(int dir_fd, std::string_view target_name,
                                                                          std::string_view bytes,
                                                                          AtomicWriteOptions options) {
  auto writer = AtomicFileWriter::create(dir_fd, std::string(target_name), std::move(options));
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write(bytes); !written) return std::unexpected(written.error());
  return writer->commit();
}

std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(int dir_fd, std::string_view target_name,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          AtomicWriteOptions options) {
  return write_file_atomically(dir_fd, target_name,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               std::move(options));
}

std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                                          std::string_view bytes,
                                                                          AtomicWriteOptions options) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(AtomicWriteError{AtomicWriteError::Step::OpenFolder, errno, {}});
  return write_file_atomically(dir.get(), path.filename().native(), bytes, std::move(options));
}

std::expected<AtomicWriteOutcome, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          AtomicWriteOptions options) {
  return write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               std::move(options));
}

}  // namespace kf_core::util
