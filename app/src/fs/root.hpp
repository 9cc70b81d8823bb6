#pragma once
// The paired workspace root: the binding that every file command works under.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

#include "fs/error.hpp"

namespace kelpforge_app_lib::fs::root {

// Which directory the root was when it was bound; a directory later found at the same
// path under another identity is not the paired root.
struct DirectoryIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

struct BoundRoot {
  std::filesystem::path root;    // canonical absolute path
  std::string root_fingerprint;  // SHA-256 of the root's canonical string, lowercase hex
  std::string pairing_id;        // chosen by the binder, not checked
  DirectoryIdentity identity;
};

inline constexpr std::string_view kLockPoisoned = "paired-root lock poisoned";

// Application-wide shared state: a reader-writer lock around the optional binding.
// Readers hold it only to copy the binding out; the writer only to swap it.
class PairedRootState {
 public:
  // A copy of the binding. NoRoot when nothing is bound; Io "paired-root lock poisoned"
  // when a writer failed while holding the lock.
  std::expected<BoundRoot, error::FsError> current() const;

  // Runs `change` on the binding under the write lock. When `change` throws, the lock is
  // marked poisoned and every later reader and writer fails with Io "paired-root lock
  // poisoned"; the throw does not leave this function.
  using Change = std::function<std::expected<void, error::FsError>(std::optional<BoundRoot>& binding)>;
  std::expected<void, error::FsError> update(const Change& change);

 private:
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;           // guarded by mutex_
  std::optional<BoundRoot> bound_;  // guarded by mutex_
};

}  // namespace kelpforge_app_lib::fs::root
