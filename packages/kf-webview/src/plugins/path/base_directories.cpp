/*
 * Works out the user's and the application's folders from environment variables, then maps scope
 * variables and BaseDirectory values onto them. user_directories comes first, app_directories
 * appends the identifier to its results, and the lookups at the end mostly just pick a field from
 * those two structs. A folder that cannot be determined is nullopt throughout, and nothing here
 * checks that a folder exists on disk.
 */
#include "kf_webview/plugins/path/base_directories.hpp"

#include <cstdlib>

namespace kf_webview::plugins::path {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_var(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  // A relative value counts as unset, so no folder depends on the working directory. The empty
  // test must precede the look at the first character.
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value).lexically_normal();
}

std::optional<fs::path> xdg(const EnvLookup& env, std::string_view name, const std::optional<fs::path>& home,
                            std::string_view fallback) {
  // The variable wins even when there is no home; only the fallback needs one. With HOME=/home/ann
  // and XDG_CACHE_HOME unset, the cache folder is /home/ann/.cache.
  if (auto v = absolute_var(env, name)) return v;
  if (!home) return std::nullopt;
  return (*home / fallback).lexically_normal();
}

bool is_plain_folder_name(std::string_view name) {
  // The name must be a single path component, because it is appended to a base folder: a slash or
  // ".." would lead elsewhere, and a NUL would cut the path short in system calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> join(const std::optional<fs::path>& base, std::string_view id) {
  if (!base) return std::nullopt;
  return *base / std::string(id);
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in NUL, so getenv gets a copy that does.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    // Copied because getenv's storage may change with a later change to the environment.
    return std::string(v);
  };
}

UserDirectories user_directories(const EnvLookup& env) {
  UserDirectories d;
  // Must be set before the lines below, which build their fallbacks on it.
  d.home = absolute_var(env, "HOME");
  d.config = xdg(env, "XDG_CONFIG_HOME", d.home, ".config");
  d.data = xdg(env, "XDG_DATA_HOME", d.home, ".local/share");
  d.cache = xdg(env, "XDG_CACHE_HOME", d.home, ".cache");
  d.state = xdg(env, "XDG_STATE_HOME", d.home, ".local/state");
  // Has no fallback under home: without a usable variable there is no runtime folder.
  d.runtime = absolute_var(env, "XDG_RUNTIME_DIR");
  d.desktop = xdg(env, "XDG_DESKTOP_DIR", d.home, "Desktop");
  d.document = xdg(env, "XDG_DOCUMENTS_DIR", d.home, "Documents");
  d.download = xdg(env, "XDG_DOWNLOAD_DIR", d.home, "Downloads");
  d.picture = xdg(env, "XDG_PICTURES_DIR", d.home, "Pictures");
  d.audio = xdg(env, "XDG_MUSIC_DIR", d.home, "Music");
  d.video = xdg(env, "XDG_VIDEOS_DIR", d.home, "Videos");
  d.public_share = xdg(env, "XDG_PUBLICSHARE_DIR", d.home, "Public");
  d.templates = xdg(env, "XDG_TEMPLATES_DIR", d.home, "Templates");
  // Follows the data folder, so XDG_DATA_HOME=/d gives /d/fonts.
  if (d.data) d.fonts = *d.data / "fonts";
  return d;
}

AppDirectories app_directories(std::string_view identifier, const EnvLookup& env) {
  // An identifier that is not a plain folder name gives no application folders at all, rather than
  // paths outside the base folders.
  if (!is_plain_folder_name(identifier)) return {};
  const auto user = user_directories(env);
  AppDirectories a;
  a.config = join(user.config, identifier);
  a.data = join(user.data, identifier);
  a.local_data = a.data;
  a.cache = join(user.cache, identifier);
  // Logs go under the state folder, by default .local/state/<identifier> in the home folder.
  a.log = join(user.state, identifier);
  return a;
}

// The name must match whole, "$" included, so "$HOME/x" is not recognised. An unknown name and a
// known folder that is not set both give nullopt, and the caller cannot tell them apart.
std::optional<fs::path> scope_variable(std::string_view name, const AppDirectories& app, const UserDirectories& user) {
  if (name == "$APPCONFIG") return app.config;
  if (name == "$APPDATA") return app.data;
  if (name == "$APPLOCALDATA") return app.local_data;
  if (name == "$APPCACHE") return app.cache;
  if (name == "$APPLOG") return app.log;
  if (name == "$HOME") return user.home;
  if (name == "$CONFIG") return user.config;
  if (name == "$DATA" || name == "$LOCALDATA") return user.data;
  if (name == "$CACHE") return user.cache;
  if (name == "$RUNTIME") return user.runtime;
  if (name == "$DESKTOP") return user.desktop;
  if (name == "$DOCUMENT") return user.document;
  if (name == "$DOWNLOAD") return user.download;
  if (name == "$PICTURE") return user.picture;
  if (name == "$AUDIO") return user.audio;
  if (name == "$VIDEO") return user.video;
  if (name == "$PUBLIC") return user.public_share;
  if (name == "$TEMPLATE") return user.templates;
  if (name == "$FONT") return user.fonts;
  return std::nullopt;
}

namespace {

// The order matters: an entry's position plus one is its BaseDirectory value, from "Audio" at 1 to
// "Template" at 23. Inserting or moving a name shifts what the parsers below return.
constexpr std::string_view kBaseDirectoryNames[] = {
    "Audio",    "Cache",     "Config",    "Data",         "LocalData", "Document", "Download", "Picture",
    "Public",   "Video",     "Resource",  "Temp",         "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog",   "Desktop",   "Executable", "Font",        "Home",      "Runtime",  "Template",
};

}  // namespace

std::optional<BaseDirectory> parse_base_directory(std::int64_t number) {
  // Checked before the cast, so 0 and 24 are refused. The array size is made signed so that a
  // negative number compares as negative.
  if (number < 1 || number > static_cast<std::int64_t>(std::size(kBaseDirectoryNames))) return std::nullopt;
  return static_cast<BaseDirectory>(number);
}

std::optional<BaseDirectory> parse_base_directory(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kBaseDirectoryNames); ++i) {
    // The match is exact and case-sensitive; index 0 becomes value 1.
    if (kBaseDirectoryNames[i] == name) return static_cast<BaseDirectory>(i + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> base_directory_path(BaseDirectory dir, const AppDirectories& app, const UserDirectories& user,
                                            const EnvLookup& env) {
  switch (dir) {
    case BaseDirectory::Audio: return user.audio;
    case BaseDirectory::Cache: return user.cache;
    case BaseDirectory::Config: return user.config;
    case BaseDirectory::Data: return user.data;
    case BaseDirectory::LocalData: return user.data;
    case BaseDirectory::Document: return user.document;
    case BaseDirectory::Download: return user.download;
    case BaseDirectory::Picture: return user.picture;
    case BaseDirectory::Public: return user.public_share;
    case BaseDirectory::Video: return user.video;
    // Like Executable below, this parses as a valid directory yet has no path here, so callers
    // must expect nullopt even for a parsed value.
    case BaseDirectory::Resource: return std::nullopt;
    case BaseDirectory::Temp: {
      // The only case that reads the environment directly. It always has a result, since a missing
      // or relative TMPDIR falls back to /tmp.
      if (auto tmp = absolute_var(env, "TMPDIR")) return tmp;
      return fs::path("/tmp");
    }
    case BaseDirectory::AppConfig: return app.config;
    case BaseDirectory::AppData: return app.data;
    case BaseDirectory::AppLocalData: return app.local_data;
    case BaseDirectory::AppCache: return app.cache;
    case BaseDirectory::AppLog: return app.log;
    case BaseDirectory::Desktop: return user.desktop;
    case BaseDirectory::Executable: return std::nullopt;
    case BaseDirectory::Font: return user.fonts;
    case BaseDirectory::Home: return user.home;
    case BaseDirectory::Runtime: return user.runtime;
    case BaseDirectory::Template: return user.templates;
  }
  return std::nullopt;
}

}  // namespace kf_webview::plugins::path
