/*
 * Opens the bound root and regular files below it through descriptors, then reads them in bounded
 * chunks. A file is reached by walking its parent directories from the root's descriptor and
 * opening the last name in the directory found. The OpenFile that results pairs the descriptor
 * with its fstat result, and the size in that result bounds the later read. No state is kept
 * between calls.
 */
#include "fs/confined_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kf_path/components.hpp"
#include "kf_path/fs_probe.hpp"

namespace kelpforge_app_lib::fs::tree {
namespace {

// O_NOFOLLOW covers just the last component of the path opened, so a link higher up in the root's
// path is still followed; the identity check in open_bound_root catches a different directory
// reached that way.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

error::FsError root_violation(std::string detail) {
  return error::FsError::confinement(kf_path::ConfinementViolation{
      std::string(kf_path::kRootSegment), std::move(detail), kf_path::ViolationKind::CanonicalizeError});
}

}  // namespace

std::expected<UniqueFd, error::FsError> open_bound_root(const root::BoundRoot& binding) {
  int fd = ::open(binding.root.c_str(), kDirFlags);
  if (fd < 0) {
    int err = errno;
    // Either errno means the name exists but is a link or no directory, so it is reported like a
    // changed identity; other failures keep their own text.
    if (err == ELOOP || err == ENOTDIR) return std::unexpected(root_violation("root_changed"));
    return std::unexpected(root_violation(kf_path::probe_error_text(err)));
  }
  UniqueFd root(fd);
  // The identity is taken from the open descriptor, not from the path again, so the directory
  // compared is the very one returned.
  struct stat st {};
  if (::fstat(root.get(), &st) != 0) return std::unexpected(error::FsError::io_errno(errno));
  if (root::DirectoryIdentity{st.st_dev, st.st_ino} != binding.identity)
    return std::unexpected(root_violation("root_changed"));
  return root;
}

std::optional<std::vector<std::string>> components_below(const std::filesystem::path& path,
                                                         const std::filesystem::path& root) {
  auto p = kf_path::raw_components(path);
  auto r = kf_path::raw_components(root);
  // The size test must come first, since std::equal reads r.size() elements of p. Whole components
  // are compared: with root /a/b, /a/b/c gives {"c"}, /a/bc gives nullopt, and /a/b itself an
  // empty vector.
  if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

std::expected<std::optional<OpenFile>, error::FsError> open_regular_at(int dir_fd, const std::string& name) {
  struct stat before {};
  if (::fstatat(dir_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<OpenFile>();
    return std::unexpected(error::FsError::io_errno(errno));
  }
  // Refused before opening: a FIFO or a device would block or never end.
  if (S_ISLNK(before.st_mode)) return std::unexpected(error::FsError::io_errno(ELOOP));
  if (S_ISDIR(before.st_mode)) return std::unexpected(error::FsError::io_errno(EISDIR));
  if (!S_ISREG(before.st_mode)) return std::unexpected(error::FsError::io("not a regular file"));

  // The name may be replaced after fstatat, so the flags repeat its protection: O_NOFOLLOW refuses
  // a new link, and O_NONBLOCK keeps a new FIFO from blocking the open.
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<OpenFile>();
    return std::unexpected(error::FsError::io_errno(errno));
  }
  OpenFile file{UniqueFd(fd), {}};
  // Checks the type again on what was really opened; this stat, not `before`, is what size_at_open
  // uses.
  if (::fstat(file.fd.get(), &file.st) != 0) return std::unexpected(error::FsError::io_errno(errno));
  if (!S_ISREG(file.st.st_mode)) return std::unexpected(error::FsError::io("not a regular file"));
  return std::optional<OpenFile>(std::move(file));
}

std::expected<std::optional<OpenFile>, error::FsError> open_regular(const commands::ResolvedPath& target) {
  // No components: the path is the root directory itself.
  if (target.components.empty()) return std::unexpected(error::FsError::io_errno(EISDIR));
  std::span<const std::string> components = target.components;
  // The subtraction relies on the empty check above. For {"a", "b", "c.txt"} the walk goes through
  // a and b, and c.txt is left to open_regular_at.
  auto parent = open_dir_chain(target.root_dir.get(), components.first(components.size() - 1));
  if (!parent) {
    if (parent.error() == ENOENT) return std::optional<OpenFile>();
    return std::unexpected(error::FsError::io_errno(parent.error()));
  }
  return open_regular_at(parent->get(), components.back());
}

std::uint64_t size_at_open(const OpenFile& file) {
  return static_cast<std::uint64_t>(std::max<off_t>(file.st.st_size, 0));
}

std::expected<std::uint64_t, int> read_as_opened(const OpenFile& file,
                                                 const std::function<bool(std::string_view chunk)>& sink,
                                                 const ReadFn& read) {
  const std::uint64_t size = size_at_open(file);
  std::vector<char> buffer(kChunkBytes);
  std::uint64_t done = 0;
  while (done < size) {
    // A file of 100000 bytes is asked for as 65536 and then 34464. `want` is at least 1 here, so a
    // read of 0 means the file ended early.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    auto n = read(file.fd.get(), buffer.data(), want);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
    // The chunk is counted before the sink answers, so a refused chunk is part of the result. The
    // view points into the reused buffer, so a sink must copy what it keeps.
    if (!sink(std::string_view(buffer.data(), *n))) break;
  }
  return done;
}

std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, buffer, size);
    // A short count is returned as it is; looping until enough bytes have arrived is the caller's
    // task.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> pread_some(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  while (true) {
    // pread leaves the descriptor's file position alone, so it does not disturb sequential reads
    // on the same descriptor.
    ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

double mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // 1 s and 500000000 ns give 1500.0; the fraction below a millisecond is kept.
  return (static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9) * 1000.0;
}

}  // namespace kelpforge_app_lib::fs::tree
