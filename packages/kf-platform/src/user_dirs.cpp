/*
 * Resolves a user's base directories and an application's directories from a snapshot of the
 * environment, with fallbacks below the home directory. XdgEnvironment::from_process reads the
 * process once; user_dir and app_dir then work only on the snapshot they are given, and neither
 * reads variables nor touches the disk. app_dir checks the name, picks a base, asks user_dir for
 * its path and appends the name, so a missing home travels up as a UserDirsError value.
 */
#include "kf_platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/core.h>

namespace kf_platform {
namespace {

// An unset, empty or relative value counts as absent, so no result depends on the working
// directory.
std::optional<std::string> absolute_or_none(const char* value) {
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit. The strings that entry points to live in this
  // buffer, so pw_dir has to be copied before returning, which absolute_or_none does.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no record, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return absolute_or_none(found->pw_dir);
}

// The variable when it is an absolute path, else the home directory joined with `fallback`.
std::expected<std::filesystem::path, UserDirsError> base_or_home(const std::optional<std::string>& variable,
                                                                 const XdgEnvironment& env, const char* fallback) {
  // Checked again here because a caller can fill an XdgEnvironment itself, without from_process.
  if (variable && !variable->empty() && variable->front() == '/') return std::filesystem::path(*variable);
  if (!env.home || env.home->empty() || env.home->front() != '/') return std::unexpected(UserDirsError::NoHome{});
  return std::filesystem::path(*env.home) / fallback;
}

bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

XdgEnvironment XdgEnvironment::from_process() {
  XdgEnvironment env;
  env.home = absolute_or_none(std::getenv("HOME"));
  if (!env.home) env.home = home_from_user_database();
  env.data_home = absolute_or_none(std::getenv("XDG_DATA_HOME"));
  env.config_home = absolute_or_none(std::getenv("XDG_CONFIG_HOME"));
  env.cache_home = absolute_or_none(std::getenv("XDG_CACHE_HOME"));
  env.runtime_dir = absolute_or_none(std::getenv("XDG_RUNTIME_DIR"));
  return env;
}

std::string UserDirsError::message() const {
  if (const auto* bad = std::get_if<BadAppName>(&value_)) {
    return fmt::format("invalid application directory name: \"{}\"", bad->name);
  }
  return "the home directory is unknown";
}

std::expected<std::filesystem::path, UserDirsError> user_dir(const XdgEnvironment& env, UserDir which) {
  switch (which) {
    case UserDir::Data: return base_or_home(env.data_home, env, ".local/share");
    case UserDir::Config: return base_or_home(env.config_home, env, ".config");
    case UserDir::Cache: return base_or_home(env.cache_home, env, ".cache");
    // With no usable runtime directory this becomes the cache directory, for example
    // /home/u/.cache when only the home is known.
    case UserDir::Runtime:
      if (env.runtime_dir && !env.runtime_dir->empty() && env.runtime_dir->front() == '/') {
        return std::filesystem::path(*env.runtime_dir);
      }
      return user_dir(env, UserDir::Cache);
  }
  return std::unexpected(UserDirsError::NoHome{});
}

std::expected<std::filesystem::path, UserDirsError> app_dir(const XdgEnvironment& env, AppDir which,
                                                            std::string_view app) {
  // Tested before the base is looked up, so a bad name is reported even when the home is unknown.
  if (!is_plain_component(app)) return std::unexpected(UserDirsError::BadAppName{std::string(app)});
  UserDir base = UserDir::Data;
  switch (which) {
    case AppDir::Config: base = UserDir::Config; break;
    case AppDir::Data:
    case AppDir::LocalData:
    case AppDir::Log: base = UserDir::Data; break;
    case AppDir::Cache: base = UserDir::Cache; break;
    case AppDir::Runtime: base = UserDir::Runtime; break;
  }
  auto dir = user_dir(env, base);
  if (!dir) return dir;
  std::filesystem::path joined = *dir / std::string(app);
  // For app "kf" and home /home/u with no data variable this gives /home/u/.local/share/kf/logs.
  if (which == AppDir::Log) joined /= "logs";
  return joined;
}

}  // namespace kf_platform
