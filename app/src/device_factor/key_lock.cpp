#include "device_factor/key_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "kf_core/util/file_lock.hpp"
#include "kf_platform/user_dirs.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

// The data folder shared with the device identity's fallback file.
constexpr std::string_view kDataFolderName = "Kelpforge";

// The private folder for the lock file, made when missing; none when there is no such place.
std::optional<std::filesystem::path> lock_folder(const std::filesystem::path& data_dir) {
  std::filesystem::path base = data_dir;
  if (base.empty()) {
    auto xdg = kf_platform::user_dir(kf_platform::XdgEnvironment::from_process(), kf_platform::UserDir::Data);
    if (!xdg) return std::nullopt;
    base = std::move(*xdg);
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  const std::filesystem::path folder = base / kDataFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  const kf_core::util::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return std::nullopt;
  auto fault = kf_core::util::private_folder_fault(opened.get(), ::geteuid());
  if (!fault || *fault) return std::nullopt;
  return folder;
}

}  // namespace

std::expected<KeyLock, DeviceFactorError> KeyLock::acquire(const std::filesystem::path& data_dir,
                                                           std::chrono::milliseconds wait) {
  auto folder = lock_folder(data_dir);
  if (!folder) return KeyLock(kf_core::util::UniqueFd());
  auto locked = kf_core::util::lock_file_within(*folder / kKeyLockFileName, wait);
  if (locked) return KeyLock(std::move(*locked));
  if (locked.error().step == kf_core::util::FileLockError::Step::Busy) {
    return std::unexpected(DeviceFactorError::KeyLockBusy{wait});
  }
  return KeyLock(kf_core::util::UniqueFd());
}

}  // namespace kelpforge_app_lib::device_factor
