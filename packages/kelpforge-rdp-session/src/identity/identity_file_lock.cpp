/*
 * Chooses the folder for an account's lock file, takes the lock there through StoreLock and hands
 * it back inside an IdentityFileLock, so that the lock lasts as long as that value does.
 */
#include "identity_file_lock.hpp"

#include <unistd.h>

#include <utility>

#include "failure_text.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kf_core/util/file_lock.hpp"

namespace kelpforge_rdp_session::identity::detail {

std::expected<IdentityFileLock, api::SessionError> IdentityFileLock::acquire(const FallbackFileSettings& settings,
                                                                             std::string_view account,
                                                                             std::chrono::milliseconds wait) {
  std::filesystem::path folder;
  if (auto dir = fallback_dir(settings)) {
    folder = std::move(*dir);
  } else {
    // The lock must not depend on the refused folder, nor be skipped.
    auto home_folder = kf_platform::user_lock_folder({}, ::geteuid());
    // The text comes from fallback_dir's error; the home folder's own error is dropped.
    if (!home_folder) return std::unexpected(api::SessionError::Identity{"identity lock: " + failure_text(dir.error())});
    folder = std::move(*home_folder);
  }
  auto locked = kf_platform::StoreLock::acquire(folder / (fallback_file_name(account) + ".lock"), wait);
  // The StoreLock text follows "identity " directly, without a colon, because it already begins
  // with "lock".
  if (!locked) return std::unexpected(api::SessionError::Identity{"identity " + locked.error().message(wait)});
  return IdentityFileLock(std::move(*locked));
}

}  // namespace kelpforge_rdp_session::identity::detail
