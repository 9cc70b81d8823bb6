#include "identity_file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "failure_text.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/log.hpp"
#include "kf_core/util/os_error.hpp"

namespace kelpforge_rdp_session::identity::detail {
namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

void warn_unlocked(std::string error) {
  kf_core::log::warn(kLogTarget, "rdp identity: identity file not locked; going on without the lock",
                     {{"error", std::move(error)}});
}

}  // namespace

IdentityFileLock IdentityFileLock::acquire(const FallbackFileSettings& settings, std::string_view account,
                                           std::chrono::milliseconds wait) {
  auto file = fallback_path_for(settings, account);
  if (!file) {
    warn_unlocked(failure_text(file.error()));
    return IdentityFileLock(kf_core::util::UniqueFd());
  }
  auto path = std::move(*file);
  path += ".lock";
  kf_core::util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    warn_unlocked("lock open: " + kf_core::util::errno_text(errno));
    return IdentityFileLock(kf_core::util::UniqueFd());
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return IdentityFileLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      warn_unlocked("lock: " + kf_core::util::errno_text(errno));
      return IdentityFileLock(kf_core::util::UniqueFd());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      warn_unlocked("lock: still held by another process");
      return IdentityFileLock(kf_core::util::UniqueFd());
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace kelpforge_rdp_session::identity::detail
