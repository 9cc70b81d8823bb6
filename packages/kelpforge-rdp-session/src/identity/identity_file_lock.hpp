#pragma once
// The lock across processes around one account's load-or-generate sequence: an advisory flock
// on "<fallback file name>.lock" (kf_platform::StoreLock). Without it two processes that start
// on an empty store at once would each mint an identity and overwrite the other's.
//
// The lock file lies beside the fallback file. When the fallback folder is refused (another
// user's, or open to the group or others) or cannot be made, it lies in the user's lock folder
// in the home instead (kf_platform::user_lock_folder), which every process of the user finds
// whatever its data folder; when that is refused too, the load fails with the fallback
// folder's refusal. A load never goes on without the lock.

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kf_platform/store_lock.hpp"

namespace kelpforge_rdp_session::identity::detail {

class IdentityFileLock {
 public:
  // Takes the lock, waiting at most `wait` for another process's load (a little longer once
  // that load has met a Keychain timeout: StoreLock). Failures: "identity lock: still held by
  // another process after {} ms", "identity lock: {}" with the fallback folder's refusal, or
  // with the lock file's failure ("lock open: {}", "lock: {}").
  static std::expected<IdentityFileLock, api::SessionError> acquire(const FallbackFileSettings& settings,
                                                                    std::string_view account,
                                                                    std::chrono::milliseconds wait);

  // The Keychain as this load sees it: StoreLock::latch.
  std::shared_ptr<kf_platform::SecretStore> latch(std::shared_ptr<kf_platform::SecretStore> store) const {
    return lock_.latch(std::move(store));
  }

 private:
  explicit IdentityFileLock(kf_platform::StoreLock lock) : lock_(std::move(lock)) {}

  kf_platform::StoreLock lock_;  // released when this value goes
};

}  // namespace kelpforge_rdp_session::identity::detail
