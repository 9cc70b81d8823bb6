#pragma once
// A lock between the processes of the user around a sequence of secret-store calls (an
// advisory flock on a lock file), through which a holder also passes on what it met: when a
// holder's store call timed out, every process that was waiting for the lock meanwhile takes
// that same timeout instead of asking the store again. So processes queued behind a store that
// does not answer wait through one timeout between them, not one each.
//
// The timeout is noted in the lock file itself ("store-timeout <boot-time ns> <waited>"), which
// only the holder writes. A waiter takes a note that was written after it began to wait; a
// process that finds the lock free and no newer note asks the store itself.
//
// Where the lock files lie: the caller's own private folder when it has one, else the user's
// lock folder (user_lock_folder), which depends on nothing but the home directory.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kf_core/util/file_lock.hpp"
#include "kf_platform/secret_store.hpp"

namespace kf_platform {

// The name of the user's lock folder in the home directory.
inline constexpr std::string_view kUserLockFolderName = ".kelpforge-locks";

// "<home>/.kelpforge-locks", made (mode 0700) when missing: a place that every process of the
// user shares whatever its XDG settings, and that nobody else can replace. The home must be the
// user's (or root's) and not writable by group or others; the folder must be the user's and
// not writable by group or others. `home` empty: the user's home directory (XdgEnvironment).
// The error is a text: "the home directory is unknown", "{} belongs to another user", "{} is
// writable by group or others" (with the folder's path), or the system's text.
std::expected<std::filesystem::path, std::string> user_lock_folder(const std::filesystem::path& home, uid_t user);

class StoreLock {
 public:
  // Takes the lock on `file` (created 0600, never through a link), waiting for another holder
  // at most `wait` and half of it again (a holder's store call takes up to `wait` before it
  // notes its timeout); once a holder's timeout is noted during the wait, for at most `wait`
  // from then on (that holder no longer waits on the store). Busy when the wait runs out.
  static std::expected<StoreLock, kf_core::util::FileLockError> acquire(const std::filesystem::path& file,
                                                                       std::chrono::milliseconds wait);

  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) noexcept = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();

  // The timeout that a holder of the lock met while this one waited for it, if any.
  const std::optional<SecretStoreError>& learned() const { return learned_; }

  // `store` as this holder's calls see it (latch_timeouts): already latched with learned(),
  // and noting in the lock file the first timeout it meets, for the processes waiting now.
  std::shared_ptr<SecretStore> latch(std::shared_ptr<SecretStore> store) const;

  struct State;

 private:
  StoreLock(std::shared_ptr<State> state, std::optional<SecretStoreError> learned)
      : state_(std::move(state)), learned_(std::move(learned)) {}

  std::shared_ptr<State> state_;  // the lock file; closed (the lock released) with this value
  std::optional<SecretStoreError> learned_;
};

}  // namespace kf_platform
