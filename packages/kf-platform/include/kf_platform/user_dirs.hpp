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
#include <type_traits>
#include <utility>
#include <variant>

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
  // "the home directory is unknown"
  struct NoHome {};
  // "invalid application directory name: \"{}\""
  struct BadAppName {
    std::string name;
  };
  using Variant = std::variant<NoHome, BadAppName>;

  // Implicit from any case, so that `return UserDirsError::NoHome{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, UserDirsError>)
  UserDirsError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;

 private:
  Variant value_;
};

enum class UserDir { Data, Config, Cache, Runtime };
enum class AppDir { Config, Data, LocalData, Cache, Log, Runtime };

std::expected<std::filesystem::path, UserDirsError> user_dir(const XdgEnvironment& env, UserDir which);

// `app` must be one plain path component: not empty, not "." or "..", no '/' and no NUL.
std::expected<std::filesystem::path, UserDirsError> app_dir(const XdgEnvironment& env, AppDir which,
                                                            std::string_view app);

}  // namespace kf_platform
