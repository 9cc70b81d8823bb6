#pragma once
// The lock between processes around the device factor's use of its stored items: an advisory
// flock on "device-factor.lock" (kf_platform::StoreLock). Without it two processes that start
// on an empty store at once would each create a key (and a fingerprint) and overwrite the
// other's, so one of them would hand out a key whose private half is lost.
//
// The lock file lies in the user's data folder "Kelpforge" (beside the identity's files). When
// that folder is refused (another user's, or open to the group or others: anyone else could
// replace the lock file) it lies in the user's lock folder in the home instead
// (kf_platform::user_lock_folder); when that is refused too, the commands fail with the data
// folder's refusal. They never go on without the lock.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "device_factor/error.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_platform/store_lock.hpp"

namespace kelpforge_app_lib::device_factor {

inline constexpr std::string_view kKeyLockFileName = "device-factor.lock";

class KeyLock {
 public:
  // Takes the lock in `data_dir`/Kelpforge (empty: the XDG data home), or else in the user's
  // lock folder, waiting at most `wait` for another process (a little longer when that
  // process meets a store timeout meanwhile: StoreLock). Fails with KeyLockBusy when the wait
  // runs out, and with KeyLockPlace when there is no place for the lock file or it cannot be
  // opened or locked.
  static std::expected<KeyLock, DeviceFactorError> acquire(const std::filesystem::path& data_dir,
                                                           std::chrono::milliseconds wait);

  // The store as the holder's call sees it: StoreLock::latch.
  std::shared_ptr<kf_platform::SecretStore> latch(std::shared_ptr<kf_platform::SecretStore> store) const {
    return lock_.latch(std::move(store));
  }

 private:
  explicit KeyLock(kf_platform::StoreLock lock) : lock_(std::move(lock)) {}

  kf_platform::StoreLock lock_;  // released when this value goes
};

}  // namespace kelpforge_app_lib::device_factor
