#pragma once
// Per-user directories as the XDG Base Directory rules lay them out. The environment is read
// once into an XdgEnvironment value, so the rules below are plain functions of it.
//
//   data     $XDG_DATA_HOME    else $HOME/.local/share
//   config   $XDG_CONFIG_HOME  else $HOME/.config
//   cache    $XDG_CACHE_HOME   else $HOME/.cache
//   runtime  $XDG_RUNTIME_DIR  else the cache directory (as GLib does)
//
// A variable that is unset, empty or not an absolute path counts as unset. The home directory
// is $HOME when that is an absolute path, else the user database's entry. Nothing is created.
//
// Application directories join a base with the application's name:
//   Config -> config/<app>, Data and LocalData -> data/<app>, Cache -> cache/<app>,
//   Log -> data/<app>/logs, Runtime -> runtime/<app>.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kf_platform {

struct XdgEnvironment {
  std::optional<std::string> home;  // the home directory, when one is known
  std::optional<std::string> data_home;
  std::optional<std::string> config_home;
  std::optional<std::string> cache_home;
  std::optional<std::string> runtime_dir;

  // Reads HOME and the four XDG variables; without a usable HOME, the user database.
  static XdgEnvironment from_process();
};

class UserDirsError {
 public:
  enum class Kind {
    NoHome,        // "the home directory is unknown"
    BadAppName,    // "invalid application directory name: \"{}\""
  };

  static UserDirsError no_home() { return UserDirsError(Kind::NoHome, {}); }
  static UserDirsError bad_app_name(std::string_view name) { return UserDirsError(Kind::BadAppName, std::string(name)); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  UserDirsError(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

enum class UserDir { Data, Config, Cache, Runtime };
enum class AppDir { Config, Data, LocalData, Cache, Log, Runtime };

std::expected<std::filesystem::path, UserDirsError> user_dir(const XdgEnvironment& env, UserDir which);

// `app` must be one plain path component: not empty, not "." or "..", no '/' and no NUL.
std::expected<std::filesystem::path, UserDirsError> app_dir(const XdgEnvironment& env, AppDir which,
                                                            std::string_view app);

}  // namespace kf_platform
