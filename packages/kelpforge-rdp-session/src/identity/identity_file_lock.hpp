#pragma once
// The lock across processes around one account's load-or-generate sequence: an advisory
// flock on "<fallback file name>.lock" beside the fallback file. Without it two processes that
// start on an empty store at once would each mint an identity and overwrite the other's.

#include <chrono>
#include <expected>
#include <string_view>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_rdp_session::identity::detail {

class IdentityFileLock {
 public:
  // Takes the lock, waiting at most `wait` for another process's load. When the wait runs out
  // the load fails: "identity lock: still held by another process after {} ms". When there is
  // no place for the lock file (no usable fallback folder) a warning is emitted and the value
  // holds nothing: the load goes on with the Keychain, as it must without that folder anyway.
  static std::expected<IdentityFileLock, api::SessionError> acquire(const FallbackFileSettings& settings,
                                                                    std::string_view account,
                                                                    std::chrono::milliseconds wait);

  bool held() const { return static_cast<bool>(fd_); }

 private:
  explicit IdentityFileLock(kf_core::util::UniqueFd fd) : fd_(std::move(fd)) {}

  kf_core::util::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace kelpforge_rdp_session::identity::detail
