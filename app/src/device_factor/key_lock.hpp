#pragma once
// The lock between processes around the device factor's use of its stored items: an advisory
// flock on "device-factor.lock" in the user's data folder "Kelpforge" (beside the identity's
// files). Without it two processes that start on an empty store at once would each create a
// key (and a fingerprint) and overwrite the other's, so one of them would hand out a key whose
// private half is lost.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "device_factor/error.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_app_lib::device_factor {

inline constexpr std::string_view kKeyLockFileName = "device-factor.lock";

class KeyLock {
 public:
  // Takes the lock in `data_dir`/Kelpforge (empty: the XDG data home), waiting at most `wait`
  // for another process. Fails with KeyLockBusy when the wait runs out. When there is no place
  // for the lock file (no home, a folder that cannot be made or is not the user's private
  // folder) the value holds nothing and the call goes on without it: the key itself lives in
  // the credential store, not in that folder.
  static std::expected<KeyLock, DeviceFactorError> acquire(const std::filesystem::path& data_dir,
                                                           std::chrono::milliseconds wait);

  bool held() const { return static_cast<bool>(fd_); }

 private:
  explicit KeyLock(kf_core::util::UniqueFd fd) : fd_(std::move(fd)) {}

  kf_core::util::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace kelpforge_app_lib::device_factor
