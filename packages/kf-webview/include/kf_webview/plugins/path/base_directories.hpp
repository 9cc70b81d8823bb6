#pragma once
// The user's and the application's folders, from the XDG base-directory variables.
//
//   config      $XDG_CONFIG_HOME or ~/.config
//   data        $XDG_DATA_HOME   or ~/.local/share   (local data is the same folder)
//   cache       $XDG_CACHE_HOME  or ~/.cache
//   state       $XDG_STATE_HOME  or ~/.local/state   (the logs live here)
//   runtime     $XDG_RUNTIME_DIR (no fallback)
//
// A variable that is unset, empty or not an absolute path is ignored (the fallback under
// $HOME applies); without an absolute $HOME a folder has no value. Each application folder
// is the user folder joined with the application identifier.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kf_webview::plugins::path {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process environment.
EnvLookup process_environment();

struct UserDirectories {
  std::optional<std::filesystem::path> home, config, data, cache, state, runtime;
  std::optional<std::filesystem::path> desktop, document, download, picture, audio, video, public_share, templates,
      fonts;
};

struct AppDirectories {
  std::optional<std::filesystem::path> config, data, local_data, cache, log;
};

UserDirectories user_directories(const EnvLookup& env);

// Nothing in any field when the identifier is not one plain folder name.
AppDirectories app_directories(std::string_view identifier, const EnvLookup& env);

// The folder behind a scope variable ("$APPCONFIG", "$APPDATA", "$APPLOCALDATA",
// "$APPCACHE", "$APPLOG", "$HOME", ...), or nothing.
[[nodiscard]]
std::optional<std::filesystem::path> scope_variable(std::string_view name, const AppDirectories& app,
                                                    const UserDirectories& user);

// The base directories a page names by number (or by name) in path and file commands.
enum class BaseDirectory {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp,
  AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template,
};

// 1..23, or the name ("AppConfig"); nothing for anything else.
[[nodiscard]] std::optional<BaseDirectory> parse_base_directory(std::int64_t number);
[[nodiscard]] std::optional<BaseDirectory> parse_base_directory(std::string_view name);

// The folder, or nothing where this platform has none (Resource, Executable) or it is unknown.
[[nodiscard]]
std::optional<std::filesystem::path> base_directory_path(BaseDirectory dir, const AppDirectories& app,
                                                         const UserDirectories& user, const EnvLookup& env);

}  // namespace kf_webview::plugins::path
