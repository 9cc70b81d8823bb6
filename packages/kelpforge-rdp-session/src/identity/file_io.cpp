/*
 * File access for the identity store: private folders, atomic private writes, the removal of
 * leftover temporary files, and bounded reads. Failures are returned as values that carry the
 * system's error text, and most callers put the name of their own step in front. The cleanup alone
 * reports nothing. It relies on the name pattern of the temporaries and on no other writer being
 * busy with the same path.
 */
#include "file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kf_core/util/atomic_file.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_rdp_session::identity::detail {

using kf_core::util::UniqueFd;

namespace {

namespace fs = std::filesystem;

api::SessionError identity_error(std::string_view step, int err) {
  return api::SessionError::Identity{fmt::format("{}: {}", step, kf_core::util::errno_text(err))};
}

}  // namespace

// Makes each missing folder from the root down, with mode 0700 less the umask. Folders that exist
// already keep their mode and owner, so a caller that needs a private folder must check that
// itself, as fallback_dir does.
std::expected<void, std::string> make_dirs_0700(const fs::path& dir) {
  struct stat existing {};
  if (::stat(dir.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // For "/a/b/" the parts are "/", "a", "b" and an empty one; the root and the empty part need
    // no mkdir.
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return std::unexpected(kf_core::util::errno_text(err));
    struct stat st {};
    // EEXIST is fine when the name is a folder, perhaps made by another process a moment ago. stat
    // follows links, so a link to a folder is accepted too.
    if (::stat(prefix.c_str(), &st) != 0) return std::unexpected(kf_core::util::errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(kf_core::util::errno_text(ENOTDIR));
  }
  return {};
}

// The result is true when the file was put in place. With CreateOnly it is false when a file was
// there already, and load_or_create_salt then reads that one.
std::expected<bool, api::SessionError> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                          WriteMode mode) {
  kf_core::util::AtomicWriteOptions options;
  options.create_mode = 0600;
  options.exact_mode = 0600;
  options.replace = mode == WriteMode::Replace;
  auto written = kf_core::util::write_file_atomically(path, bytes, std::move(options));
  if (!written) {
    using Step = kf_core::util::AtomicWriteError::Step;
    const auto& failure = written.error();
    const std::string_view step = failure.step == Step::Stat    ? "file stat"
                                  : failure.step == Step::Chmod ? "chmod"
                                                                : "file write";
    return std::unexpected(identity_error(step, failure.errno_value()));
  }
  return written->placed;
}

// Removes files named like ".name.tmp-0123456789abcdef" beside the path. A write in progress on
// the same path would lose its temporary file, so callers must keep other writers out. Errors are
// ignored, since a leftover does not stop the save that follows.
void remove_stale_temporaries(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  // Has to match the number of digits the atomic writer puts in its names, or nothing would be
  // found.
  constexpr std::size_t kRandomDigits = 16;
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  // fdopendir takes over a descriptor of its own; ours stays for unlinkat.
  const int copy = ::dup(dir.get());
  if (copy < 0) return;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return;
  }
  // Names are gathered first and removed after the listing is closed, so the folder does not
  // change while it is being read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomDigits) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    stale.emplace_back(name);
  }
  ::closedir(listing);
  for (const auto& name : stale) ::unlinkat(dir.get(), name.c_str(), 0);
}

std::string ReadFailure::message() const {
  struct Text {
    std::string operator()(const System& e) const { return kf_core::util::errno_text(e.err); }
    std::string operator()(const NotRegular&) const { return "not a regular file"; }
    std::string operator()(const TooLarge& e) const { return fmt::format("file too large ({} bytes)", e.size); }
  };
  return std::visit(Text{}, value_);
}

// Reads a regular file of at most max_bytes. The size is checked once before reading and again
// while reading, since the file may grow in between.
std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
  // could turn it down.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(ReadFailure::System{errno});
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read
  // below.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(ReadFailure::System{errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure::System{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure::NotRegular{});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(ReadFailure::TooLarge{size});

  // One byte more than the bound tells a file that grew meanwhile.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    // A full buffer means the file is longer than fstat said. A 10-byte file gets 11 bytes: one
    // read fills 10, the next returns 0 and the loop ends. If it grew, the buffer doubles to 22,
    // but never beyond max_bytes + 1.
    if (used == content.size()) {
      if (content.size() > max_bytes) {
        // The size given here is what was read so far, max_bytes + 1, not the file's full length.
        return std::unexpected(ReadFailure::TooLarge{static_cast<std::uint64_t>(used)});
      }
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadFailure::System{errno});
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Cuts off the unused zero bytes, so the string holds just what was read, also when the file
  // shrank meanwhile.
  content.resize(used);
  return content;
}

}  // namespace kelpforge_rdp_session::identity::detail
