// fs_write_range: replaces a byte range of a file under a SHA-256 precondition by writing
// the whole new content to a temporary file beside it and renaming that over it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "fs/confined_tree.hpp"
#include "fs/constant_time.hpp"
#include "fs/sha256_stream.hpp"
#include "fs/write_syscalls.hpp"
#include "kf_core/util/base64.hpp"

namespace kelpforge_app_lib::fs::commands {
namespace {

// What the precondition was checked against: the file as it was read.
struct Current {
  std::optional<tree::OpenFile> file;  // nullopt: the target does not exist
  std::string sha256;
  std::uint64_t size = 0;
};

std::expected<Current, FsError> read_current(const ResolvedPath& target, int parent_fd) {
  Current current;
  if (parent_fd >= 0) {
    auto file = tree::open_regular_at(parent_fd, target.components.back());
    if (!file) return std::unexpected(file.error());
    current.file = std::move(*file);
  }
  Sha256Stream hash;
  if (current.file) {
    std::vector<char> buffer(tree::kChunkBytes);
    while (true) {
      auto n = tree::read_some(current.file->fd.get(), buffer.data(), buffer.size());
      if (!n) return std::unexpected(FsError::io_errno(n.error()));
      if (*n == 0) break;
      hash.update(std::string_view(buffer.data(), *n));
      current.size += *n;
    }
  }
  current.sha256 = hash.finish_hex();
  return current;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the target is still the file whose content the precondition was checked
// against (or still absent).
bool target_unchanged(const Current& current, int parent_fd, const std::string& name) {
  struct stat now {};
  if (::fstatat(parent_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT && !current.file;
  if (!current.file) return false;
  const struct stat& then = current.file->st;
  struct stat still {};
  if (::fstat(current.file->fd.get(), &still) != 0) return false;
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino && still.st_size == then.st_size &&
         static_cast<std::uint64_t>(still.st_size) == current.size && same_time(still.st_mtim, then.st_mtim) &&
         same_time(still.st_ctim, then.st_ctim);
}

// Writes the new content to the temporary file: the current bytes before the range, the
// new bytes, the current bytes after it. Answers the digest of what was written.
class TempWriter {
 public:
  TempWriter(int fd, const WriteSyscalls& sys) : fd_(fd), sys_(sys) {}

  std::expected<void, FsError> put(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t chunk = std::min(bytes.size(), tree::kChunkBytes);
      ssize_t n = sys_.write(fd_, bytes.data(), chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(FsError::io_errno(errno));
      }
      if (n == 0) return std::unexpected(FsError::io("failed to write whole buffer"));
      hash_.update(bytes.substr(0, static_cast<std::size_t>(n)));
      written_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Copies [from, to) of the current file. A file that ends early changed since it was read.
  std::expected<void, FsError> copy(int source_fd, std::uint64_t from, std::uint64_t to) {
    std::vector<char> buffer(tree::kChunkBytes);
    while (from < to) {
      auto n = tree::pread_some(source_fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from)), from);
      if (!n) return std::unexpected(FsError::io_errno(n.error()));
      if (*n == 0) return std::unexpected(FsError(FsError::PreconditionFailed{}));
      if (auto put_ok = put(std::string_view(buffer.data(), *n)); !put_ok) return put_ok;
      from += *n;
    }
    return {};
  }

  std::string finish_hex() { return hash_.finish_hex(); }
  std::uint64_t written() const { return written_; }

 private:
  int fd_;
  const WriteSyscalls& sys_;
  Sha256Stream hash_;
  std::uint64_t written_ = 0;
};

// Removes the temporary file unless it was renamed into place.
class TempFileGuard {
 public:
  TempFileGuard(int dir_fd, const std::string& name) : dir_fd_(dir_fd), name_(name) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (armed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  void disarm() { armed_ = false; }

 private:
  int dir_fd_;
  const std::string& name_;
  bool armed_ = true;
};

}  // namespace

WriteSyscalls WriteSyscalls::system() {
  return WriteSyscalls{
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int old_dir, const char* old_name, int new_dir, const char* new_name) {
        return ::renameat(old_dir, old_name, new_dir, new_name);
      },
  };
}

std::string temp_file_name(std::string_view rel_path) {
  return ".kf-write-" + sha256_hex(rel_path).substr(0, 16) + ".tmp";
}

std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write) {
  return fs_write_range(state, rel_path, write, WriteSyscalls::system());
}

std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write, const WriteSyscalls& sys) {
  auto target = resolve(state, rel_path);
  if (!target) return std::unexpected(target.error());

  auto decoded = kf_core::util::base64_decode(write.new_bytes_b64);
  if (!decoded) return std::unexpected(FsError::validation("new_bytes_b64 is not valid base64"));
  if (decoded->size() > kMaxWriteBytes) return std::unexpected(FsError::limit_exceeded(error::kMaxWriteBytes));
  std::string_view new_bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());

  // The root itself is a directory, not a file that could be rewritten.
  if (target->components.empty()) return std::unexpected(FsError::io_errno(EISDIR));
  std::span<const std::string> components = target->components;
  const std::string& name = components.back();
  auto parent_components = components.first(components.size() - 1);

  UniqueFd parent;
  if (auto opened = tree::open_dir_chain(target->root_dir.get(), parent_components)) {
    parent = std::move(*opened);
  } else if (opened.error() != ENOENT) {
    return std::unexpected(FsError::io_errno(opened.error()));
  }
  auto current = read_current(*target, parent ? parent.get() : -1);
  if (!current) return std::unexpected(current.error());

  if (!constant_time_equal(current->sha256, write.if_match_sha256))
    return std::unexpected(FsError(FsError::PreconditionFailed{}));
  if (write.old_length > UINT64_MAX - write.offset)
    return std::unexpected(FsError::validation("offset + old_length overflow"));
  const std::uint64_t range_end = write.offset + write.old_length;
  if (range_end > current->size) return std::unexpected(FsError::validation("write range out of bounds"));

  if (!parent) {
    auto made = tree::make_dir_chain(target->root_dir.get(), parent_components);
    if (!made) return std::unexpected(FsError::io_errno(made.error()));
    parent = std::move(*made);
  }

  // A leftover of an earlier write, or anything planted under that name, is removed first;
  // the temporary file is then always a new file of our own.
  const std::string temp_name = temp_file_name(rel_path);
  if (::unlinkat(parent.get(), temp_name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(FsError::io_errno(errno));
  int temp_fd = ::openat(parent.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (temp_fd < 0) return std::unexpected(FsError::io_errno(errno));
  UniqueFd temp(temp_fd);
  TempFileGuard guard(parent.get(), temp_name);

  // A rewrite keeps the file's permission bits.
  if (current->file && ::fchmod(temp.get(), current->file->st.st_mode & 0777) != 0)
    return std::unexpected(FsError::io_errno(errno));

  TempWriter writer(temp.get(), sys);
  if (current->file) {
    if (auto ok = writer.copy(current->file->fd.get(), 0, write.offset); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = writer.put(new_bytes); !ok) return std::unexpected(ok.error());
  if (current->file) {
    if (auto ok = writer.copy(current->file->fd.get(), range_end, current->size); !ok)
      return std::unexpected(ok.error());
  }
  if (sys.fsync(temp.get()) != 0) return std::unexpected(FsError::io_errno(errno));
  if (::close(temp.release()) != 0 && errno != EINTR) return std::unexpected(FsError::io_errno(errno));

  if (!target_unchanged(*current, parent.get(), name)) return std::unexpected(FsError(FsError::PreconditionFailed{}));
  if (sys.renameat(parent.get(), temp_name.c_str(), parent.get(), name.c_str()) != 0)
    return std::unexpected(FsError::io_errno(errno));
  guard.disarm();
  // The rename itself reaches the disk only with its directory.
  if (sys.fsync(parent.get()) != 0) return std::unexpected(FsError::io_errno(errno));

  return FsWriteResult{writer.finish_hex(), writer.written(), ConfinementProof{target->binding.root_fingerprint}};
}

}  // namespace kelpforge_app_lib::fs::commands
