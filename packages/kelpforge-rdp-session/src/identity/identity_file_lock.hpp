#pragma once
// The lock across processes around one account's load-or-generate sequence: an advisory
// flock on "<fallback file name>.lock" beside the fallback file. Without it two processes that
// start on an empty store at once would each mint an identity and overwrite the other's.

#include <chrono>
#include <string_view>

#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_rdp_session::identity::detail {

// How long a load waits for another process's load before it goes on without the lock.
inline constexpr std::chrono::milliseconds kIdentityLockWait{30'000};

class IdentityFileLock {
 public:
  // Takes the lock, waiting at most `wait`. Never fails the load: when the lock file cannot be
  // opened or the wait runs out, a warning is emitted and the value holds nothing.
  static IdentityFileLock acquire(const FallbackFileSettings& settings, std::string_view account,
                                  std::chrono::milliseconds wait = kIdentityLockWait);

  bool held() const { return static_cast<bool>(fd_); }

 private:
  explicit IdentityFileLock(kf_core::util::UniqueFd fd) : fd_(std::move(fd)) {}

  kf_core::util::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace kelpforge_rdp_session::identity::detail
