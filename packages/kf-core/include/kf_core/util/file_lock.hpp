#pragma once
// An advisory lock between processes: flock(2) on a lock file, taken within a bounded wait.
// The lock is held as long as the returned descriptor is open.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::util {

struct FileLockError {
  enum class Step {
    Open,  // the lock file could not be opened or created (err)
    Lock,  // flock failed for another reason than a holder (err)
    Busy,  // another holder kept the lock for the whole wait
  };
  Step step;
  int err = 0;

  // "lock open: {}", "lock: {}" with the system's text, or "lock: still held by another
  // process after {} ms".
  std::string message(std::chrono::milliseconds waited) const;
};

// Opens (creating it, mode 0600, never through a symbolic link) the lock file at `path` and
// takes an exclusive flock on it, retrying every few milliseconds for at most `wait`.
std::expected<UniqueFd, FileLockError> lock_file_within(const std::filesystem::path& path,
                                                        std::chrono::milliseconds wait);

// Why a folder is no private folder of the user: another owner, or write permission for the
// group or others (anyone else could plant or replace the files in it).
enum class FolderFault { OtherOwner, WritableByOthers };

// "belongs to another user", "is writable by group or others".
std::string describe(FolderFault fault);

// The fault of the open folder `dir_fd` for the user `uid`, if it has one; the errno of a
// failed fstat as the error.
std::expected<std::optional<FolderFault>, int> private_folder_fault(int dir_fd, uid_t uid);

}  // namespace kf_core::util
