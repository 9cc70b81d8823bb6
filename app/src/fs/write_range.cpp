// fs_write_range: replaces a byte range of a file under a SHA-256 precondition by writing
// the whole new content to a temporary file beside it and renaming that over it.
//
// Two pieces of work run beside the main line, each joined before the command answers:
// the current content is read and hashed while the new bytes are decoded, and the new
// content is hashed while it is written and synced. Both only read.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <system_error>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "fs/confined_tree.hpp"
#include "fs/constant_time.hpp"
#include "fs/sha256_stream.hpp"
#include "fs/write_syscalls.hpp"
#include "kf_core/log.hpp"
#include "kf_core/util/atomic_file.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/os_error.hpp"

namespace kelpforge_app_lib::fs::commands {
namespace {

constexpr std::string_view kLogTarget = "kelpforge_app_lib::fs::commands";

// The target as the precondition saw it.
struct Current {
  UniqueFd parent;                     // the target's directory; closed when it does not exist yet
  std::optional<tree::OpenFile> file;  // nullopt: the target does not exist
  std::string sha256;
  std::uint64_t size = 0;
};

// Runs `job` on a thread of its own, or, when no thread can be started, when its result
// is asked for. The future waits for the thread when it goes, so no thread outlives the
// values it reads.
template <class F>
auto run_beside(F job) {
  try {
    return std::async(std::launch::async, job);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, job);
  }
}

// Sets the flag when it goes, so that work beside the main line stops early on every way
// out. Declared after the future it stops, so it runs first.
class CancelOnExit {
 public:
  explicit CancelOnExit(std::atomic<bool>& flag) : flag_(flag) {}
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit() { flag_.store(true); }

 private:
  std::atomic<bool>& flag_;
};

FsError cancelled() { return FsError::io("cancelled"); }

// Calls `sink` with the bytes [from, to) of the file, read in chunks. A file that ends
// early changed since its digest was taken: a conflict.
template <class Sink>
std::expected<void, FsError> for_each_chunk(int fd, std::uint64_t from, std::uint64_t to,
                                            const std::atomic<bool>& cancel, Sink&& sink) {
  std::vector<char> buffer(tree::kChunkBytes);
  while (from < to) {
    if (cancel.load()) return std::unexpected(cancelled());
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
    auto n = tree::pread_some(fd, buffer.data(), want, from);
    if (!n) return std::unexpected(FsError::io_errno(n.error()));
    if (*n == 0) return std::unexpected(FsError(FsError::PreconditionFailed{}));
    if (auto ok = sink(std::string_view(buffer.data(), *n)); !ok) return ok;
    from += *n;
  }
  return {};
}

std::expected<Current, FsError> read_current(const ResolvedPath& target, const std::atomic<bool>& cancel) {
  // The root itself is a directory, not a file that could be rewritten.
  if (target.components.empty()) return std::unexpected(FsError::io_errno(EISDIR));
  std::span<const std::string> components = target.components;
  Current current;
  if (auto parent = tree::open_dir_chain(target.root_dir.get(), components.first(components.size() - 1))) {
    current.parent = std::move(*parent);
  } else if (parent.error() != ENOENT) {
    return std::unexpected(FsError::io_errno(parent.error()));
  }
  if (current.parent) {
    auto file = tree::open_regular_at(current.parent.get(), components.back());
    if (!file) return std::unexpected(file.error());
    current.file = std::move(*file);
  }
  // The content as the file was opened: one that grows or shrinks meanwhile no longer
  // matches it when the rename comes, and the write is then a conflict.
  Sha256Stream hash;
  if (current.file) {
    auto size = tree::read_as_opened(*current.file, [&](std::string_view chunk) {
      if (cancel.load()) return false;
      hash.update(chunk);
      return true;
    });
    if (!size) return std::unexpected(FsError::io_errno(size.error()));
    if (cancel.load()) return std::unexpected(cancelled());
    current.size = *size;
  }
  current.sha256 = hash.finish_hex();
  return current;
}

// The digest of the new content: the current bytes before the range, the new bytes, the
// current bytes after it.
std::expected<std::string, FsError> hash_new_content(const Current& current, std::uint64_t offset,
                                                     std::string_view new_bytes, std::uint64_t range_end,
                                                     const std::atomic<bool>& cancel) {
  Sha256Stream hash;
  auto feed = [&](std::string_view bytes) -> std::expected<void, FsError> {
    hash.update(bytes);
    return {};
  };
  if (current.file) {
    if (auto ok = for_each_chunk(current.file->fd.get(), 0, offset, cancel, feed); !ok) return std::unexpected(ok.error());
  }
  hash.update(new_bytes);
  if (current.file) {
    if (auto ok = for_each_chunk(current.file->fd.get(), range_end, current.size, cancel, feed); !ok)
      return std::unexpected(ok.error());
  }
  return hash.finish_hex();
}

template <class T, class F>
std::expected<T, FsError> guarded(F&& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return std::unexpected(FsError::io(e.what()));
  }
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the target is still the file whose content the precondition was checked
// against (or still absent).
bool target_unchanged(const Current& current, const std::string& name) {
  struct stat now {};
  if (::fstatat(current.parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT && !current.file;
  if (!current.file) return false;
  const struct stat& then = current.file->st;
  struct stat still {};
  if (::fstat(current.file->fd.get(), &still) != 0) return false;
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino && still.st_size == then.st_size &&
         static_cast<std::uint64_t>(still.st_size) == current.size && same_time(still.st_mtim, then.st_mtim) &&
         same_time(still.st_ctim, then.st_ctim);
}

// The longest a write waits for another writer in the same folder to place its file.
constexpr auto kFolderLockWait = std::chrono::seconds(2);

// An exclusive lock on the target's folder, held while the target is compared with what the
// precondition saw and the new file is moved over it: of two writers (two processes of ours)
// that read the same content, only the first to get there replaces it, and the other then
// finds the target changed. Released when it goes.
class FolderLock {
 public:
  // Taken within the bounded wait; false when the folder is still held by someone else then
  // (or cannot be locked at all).
  static std::optional<FolderLock> take(int dir_fd) {
    const auto until = std::chrono::steady_clock::now() + kFolderLockWait;
    while (::flock(dir_fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return FolderLock(dir_fd);
  }
  FolderLock(FolderLock&& other) noexcept : dir_fd_(std::exchange(other.dir_fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (dir_fd_ >= 0) ::flock(dir_fd_, LOCK_UN);
  }

 private:
  explicit FolderLock(int dir_fd) : dir_fd_(dir_fd) {}
  int dir_fd_;
};

// An atomic-write failure as the command reports it.
FsError write_failure(const kf_core::util::AtomicWriteError& error) {
  if (error.step == kf_core::util::AtomicWriteError::Step::Write && error.err == 0)
    return FsError::io("failed to write whole buffer");
  return FsError::io_errno(error.err);
}

}  // namespace

std::string temp_file_prefix(std::string_view rel_path) {
  return ".kf-write-" + sha256_hex(rel_path).substr(0, 16) + "-";
}

std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write) {
  return fs_write_range(state, rel_path, write, WriteSyscalls::system());
}

std::expected<FsWriteResult, FsError> fs_write_range(const PairedRootState& state, std::string_view rel_path,
                                                     const WriteRange& write, const WriteSyscalls& sys) {
  auto target = resolve(state, rel_path);
  if (!target) return std::unexpected(target.error());

  // Reading the current content changes nothing, so it starts now; its result counts only
  // after the new bytes have passed their own checks.
  std::atomic<bool> stop_reading{false};
  auto reading = run_beside([&] { return guarded<Current>([&] { return read_current(*target, stop_reading); }); });
  CancelOnExit reading_guard(stop_reading);

  auto decoded = kf_core::util::base64_decode(write.new_bytes_b64);
  if (!decoded) return std::unexpected(FsError::validation("new_bytes_b64 is not valid base64"));
  if (decoded->size() > kMaxWriteBytes) return std::unexpected(FsError::limit_exceeded(error::kMaxWriteBytes));
  std::string_view new_bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());

  auto current = reading.get();
  if (!current) return std::unexpected(current.error());
  if (!constant_time_equal(current->sha256, write.if_match_sha256))
    return std::unexpected(FsError(FsError::PreconditionFailed{}));
  if (write.old_length > UINT64_MAX - write.offset)
    return std::unexpected(FsError::validation("offset + old_length overflow"));
  const std::uint64_t range_end = write.offset + write.old_length;
  if (range_end > current->size) return std::unexpected(FsError::validation("write range out of bounds"));

  std::span<const std::string> components = target->components;
  const std::string& name = components.back();
  if (!current->parent) {
    auto made = tree::make_dir_chain(target->root_dir.get(), components.first(components.size() - 1));
    if (!made) return std::unexpected(FsError::io_errno(made.error()));
    current->parent = std::move(*made);
  }
  const int parent = current->parent.get();

  // Each write has a temporary file of its own, a new file that nobody else can name while it
  // is written (unnamed where the file system allows, so that a write killed half-way leaves
  // nothing behind) and that gets a fresh random name only to be renamed: two writers of one
  // file, in two processes, never write, remove or rename each other's. A rewrite keeps the
  // file's permission bits.
  kf_core::util::AtomicWriteOptions options;
  options.create_mode = 0666;
  if (current->file) options.exact_mode = current->file->st.st_mode & 0777;
  options.temp_prefix = temp_file_prefix(rel_path);
  options.unnamed = true;
  options.syscalls = sys;
  auto temp = kf_core::util::AtomicFileWriter::create(parent, name, std::move(options));
  if (!temp) return std::unexpected(write_failure(temp.error()));

  std::atomic<bool> stop_hashing{false};
  auto hashing = run_beside([&] {
    return guarded<std::string>([&] { return hash_new_content(*current, write.offset, new_bytes, range_end, stop_hashing); });
  });
  CancelOnExit hashing_guard(stop_hashing);

  auto put = [&](std::string_view bytes) -> std::expected<void, FsError> {
    if (auto ok = temp->write(bytes); !ok) return std::unexpected(write_failure(ok.error()));
    return {};
  };
  const std::atomic<bool> never{false};
  if (current->file) {
    if (auto ok = for_each_chunk(current->file->fd.get(), 0, write.offset, never, put); !ok)
      return std::unexpected(ok.error());
  }
  if (auto ok = put(new_bytes); !ok) return std::unexpected(ok.error());
  if (current->file) {
    if (auto ok = for_each_chunk(current->file->fd.get(), range_end, current->size, never, put); !ok)
      return std::unexpected(ok.error());
  }
  if (auto ok = temp->finish(); !ok) return std::unexpected(write_failure(ok.error()));

  auto new_sha256 = hashing.get();
  if (!new_sha256) return std::unexpected(new_sha256.error());
  // The check and the rename under one lock, so that they agree. A folder held by another
  // writer for longer than the wait counts as a change: the caller reads again and retries.
  auto locked = FolderLock::take(parent);
  if (!locked || !target_unchanged(*current, name)) return std::unexpected(FsError(FsError::PreconditionFailed{}));
  auto placed = temp->commit();
  if (!placed) return std::unexpected(write_failure(placed.error()));
  // The rename itself reaches the disk only with its directory. When that sync fails the
  // target already holds the new content, so the answer is the write that took effect (an
  // error would send the caller's retry into a conflict with it); the doubt about its
  // durability goes to the log.
  if (placed->folder_sync_error != 0) {
    kf_core::log::warn(kLogTarget, "fs_write_range: the file was replaced, but its folder could not be synced",
                       {{"error", kf_core::util::os_error_text(placed->folder_sync_error)}});
  }

  return FsWriteResult{std::move(*new_sha256), temp->written(), ConfinementProof{target->binding.root_fingerprint}};
}

}  // namespace kelpforge_app_lib::fs::commands
