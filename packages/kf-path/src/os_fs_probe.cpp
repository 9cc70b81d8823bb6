/*
 * Answers the probe's questions with POSIX calls, turning away paths that hold a NUL byte first.
 * Canonicalizing reports a failure as a short text, while the yes-or-no queries fold every failure
 * into false.
 */
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include "kf_path/fs_probe.hpp"

namespace kf_path {
namespace {

// A path that holds a NUL byte would be cut short by the C interface; it is never passed on.
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// realpath allocates its result with malloc when given no buffer, so it must go back through free,
// not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string probe_error_text(int error_number) {
  switch (error_number) {
    case ENOENT: return "ENOENT";
    case EACCES:
    case EPERM: return "EACCES";
    case ETIMEDOUT: return "ETIMEDOUT";
    default: return "errno_" + std::to_string(error_number);
  }
}

std::expected<std::filesystem::path, std::string> OsFsProbe::canonicalize(const std::filesystem::path& path) const {
  if (has_nul(path)) return std::unexpected(std::string("InvalidInput"));
  // Cleared so that an older error is not reported as this call's; a failure that sets nothing
  // counts as EINVAL.
  errno = 0;
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(probe_error_text(errno == 0 ? EINVAL : errno));
  return std::filesystem::path(resolved.get());
}

bool OsFsProbe::exists(const std::filesystem::path& path) const {
  struct stat st {};
  return !has_nul(path) && ::lstat(path.c_str(), &st) == 0;
}

bool OsFsProbe::is_symlink(const std::filesystem::path& path) const {
  struct stat st {};
  // lstat examines the link itself; stat would follow it and never report one.
  return !has_nul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool OsFsProbe::is_dir(const std::filesystem::path& path) const {
  struct stat st {};
  // stat, unlike lstat above, follows links, so a link to a directory counts.
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const OsFsProbe& os_fs_probe() {
  static const OsFsProbe probe;
  return probe;
}

}  // namespace kf_path
