#include "device_factor/key_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "kf_core/util/file_lock.hpp"
#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_platform/user_dirs.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

// The data folder shared with the device identity's fallback file.
constexpr std::string_view kDataFolderName = "Kelpforge";

// The data folder, made (0700) when missing, when it is a private folder of the user; else why
// it is refused.
std::expected<std::filesystem::path, std::string> data_folder(const std::filesystem::path& data_dir) {
  std::filesystem::path base = data_dir;
  if (base.empty()) {
    auto xdg = kf_platform::user_dir(kf_platform::XdgEnvironment::from_process(), kf_platform::UserDir::Data);
    if (!xdg) return std::unexpected(xdg.error().message());
    base = std::move(*xdg);
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  const std::filesystem::path folder = base / kDataFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("create_dir: " + kf_core::util::errno_text(errno));
  }
  const kf_core::util::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return std::unexpected("create_dir: " + kf_core::util::errno_text(errno));
  auto fault = kf_core::util::private_folder_fault(opened.get(), ::geteuid());
  if (!fault) return std::unexpected("create_dir: " + kf_core::util::errno_text(fault.error()));
  if (*fault) return std::unexpected(fmt::format("unsafe data folder: {} {}", folder.string(), kf_core::util::describe(**fault)));
  return folder;
}

}  // namespace

std::expected<KeyLock, DeviceFactorError> KeyLock::acquire(const std::filesystem::path& data_dir,
                                                           std::chrono::milliseconds wait) {
  auto folder = data_folder(data_dir);
  if (!folder) {
    // Another place that every process of the user finds: the lock must not depend on the
    // refused folder, nor be skipped.
    auto home_folder = kf_platform::user_lock_folder({}, ::geteuid());
    if (!home_folder) return std::unexpected(DeviceFactorError::KeyLockPlace{std::move(folder.error())});
    folder = std::move(*home_folder);
  }
  auto locked = kf_platform::StoreLock::acquire(*folder / kKeyLockFileName, wait);
  if (locked) return KeyLock(std::move(*locked));
  if (locked.error().step == kf_core::util::FileLockError::Step::Busy) {
    return std::unexpected(DeviceFactorError::KeyLockBusy{wait});
  }
  return std::unexpected(DeviceFactorError::KeyLockPlace{locked.error().message(wait)});
}

}  // namespace kelpforge_app_lib::device_factor
