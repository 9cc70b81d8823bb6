#include "identity_file_lock.hpp"

#include <utility>

#include "failure_text.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/log.hpp"
#include "kf_core/util/file_lock.hpp"

namespace kelpforge_rdp_session::identity::detail {
namespace {

void warn_unlocked(std::string error) {
  kf_core::log::warn(kLogTarget, "rdp identity: identity file not locked; going on without the lock",
                     {{"error", std::move(error)}});
}

}  // namespace

std::expected<IdentityFileLock, api::SessionError> IdentityFileLock::acquire(const FallbackFileSettings& settings,
                                                                             std::string_view account,
                                                                             std::chrono::milliseconds wait) {
  auto file = fallback_path_for(settings, account);
  if (!file) {
    warn_unlocked(failure_text(file.error()));
    return IdentityFileLock(kf_core::util::UniqueFd());
  }
  auto path = std::move(*file);
  path += ".lock";
  auto locked = kf_core::util::lock_file_within(path, wait);
  if (locked) return IdentityFileLock(std::move(*locked));
  if (locked.error().step == kf_core::util::FileLockError::Step::Busy) {
    return std::unexpected(api::SessionError::Identity{"identity " + locked.error().message(wait)});
  }
  warn_unlocked(locked.error().message(wait));
  return IdentityFileLock(kf_core::util::UniqueFd());
}

}  // namespace kelpforge_rdp_session::identity::detail
