/*
 * Takes an exclusive lock on a file, waiting a limited time for another holder, and checks whether
 * a folder can be changed by users other than the given one. Failures carry the step that went
 * wrong, from which the message is built.
 */
#include "kf_core/util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "kf_core/util/os_error.hpp"

namespace kf_core::util {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

std::string FileLockError::message(std::chrono::milliseconds waited) const {
  switch (step) {
    case Step::Open: return "lock open: " + errno_text(err);
    case Step::Lock: return "lock: " + errno_text(err);
    case Step::Busy: break;
  }
  return "lock: still held by another process after " + std::to_string(waited.count()) + " ms";
}

std::expected<UniqueFd, FileLockError> lock_file_within(const std::filesystem::path& path,
                                                        std::chrono::milliseconds wait) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(FileLockError{FileLockError::Step::Open, errno});
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The lock belongs to the open file, so it lasts as long as the returned descriptor stays
    // open.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(FileLockError{FileLockError::Step::Lock, errno});
    // Checked after an attempt, so a wait of zero still tries once. With 25 ms the tries fall at
    // about 0, 10, 20 and 30 ms, and the last one gives up.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(FileLockError{FileLockError::Step::Busy});
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string describe(FolderFault fault) {
  return fault == FolderFault::OtherOwner ? "belongs to another user" : "is writable by group or others";
}

std::expected<std::optional<FolderFault>, int> private_folder_fault(int dir_fd, uid_t uid) {
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return std::unexpected(errno);
  if (st.st_uid != uid) return FolderFault::OtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderFault::WritableByOthers;
  // An empty optional is a successful check that found no fault, unlike the errno returned when
  // fstat fails.
  return std::optional<FolderFault>();
}

}  // namespace kf_core::util
