// plugin:path| — text operations on paths and the application's folders. Nothing here
// touches the disk except resolve, which reads the working directory.
#include <filesystem>
#include <system_error>

#include "kf_webview/invoke.hpp"
#include "plugins/builtin/builtin_groups.hpp"
#include "plugins/common/base_directory_arg.hpp"
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins {

namespace {

namespace stdfs = std::filesystem;

// Lexically normal, without a trailing separator (the root stays "/"), "." for nothing.
std::string normal_text(const stdfs::path& p) {
  // Normalising can leave a trailing separator, as "a/b/.." becomes "a/"; the loop below removes
  // it but stops at one character to keep the root.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // An empty path stays empty when normalised, so it is turned into the current folder here.
  if (text.empty()) text = ".";
  return text;
}

// Reads the "paths" argument as a list of strings. The first item that is not a string fails the
// whole call, while an empty list is accepted.
std::expected<std::vector<std::string>, std::string> read_paths(const Invoke& call) {
  auto member = args::required_member(call, "paths");
  if (!member) return std::unexpected(member.error());
  if (!(*member)->is_array()) {
    return std::unexpected(args::invalid_args_text("paths", call.command(),
                                                   "invalid type: " + kf_core::util::json::describe(**member) + ", expected a sequence"));
  }
  std::vector<std::string> out;
  for (const auto& item : **member) {
    auto text = kf_core::util::json::read_string(item);
    if (!text) return std::unexpected(args::invalid_args_text("paths", call.command(), text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

stdfs::path joined(const std::vector<std::string>& parts, stdfs::path start = {}) {
  // Appending an absolute part replaces everything before it: "a", "/b", "c" gives "/b/c".
  for (const auto& part : parts) start /= part;
  return start;
}

// Registers a command that takes a "path" argument. The handler runs only when that argument was
// read, gets the path already normalised without a trailing separator, and must answer the call
// itself.
template <class F>
void with_path(const AppHandle& app, std::string key, F f) {
  app.register_command(std::move(key), [f](Invoke call) {
    auto path = args::read_string(call, "path");
    if (args::reject_if_failed(call, path)) return;
    f(call, stdfs::path(normal_text(*path)));
  });
}

}  // namespace

void register_path_commands(const AppHandle& app) {
  with_path(app, "plugin:path|basename", [](Invoke& call, const stdfs::path& p) {
    auto ext = args::read_optional_string(call, "ext");
    if (args::reject_if_failed(call, ext)) return;
    std::string name = p.filename().string();
    // The root has an empty file name, and an empty input arrives as "."; neither has a basename
    // to give.
    if (name.empty() || name == "." || name == ".." || name == "/") return call.responder.reject_text("Couldn't get the basename");
    if (*ext && !(*ext)->empty()) {
      // The extension may come with or without its dot: "txt" and ".txt" both turn "a.txt" into
      // "a".
      const std::string suffix = (**ext)[0] == '.' ? **ext : "." + **ext;
      // The name must be strictly longer than the suffix, so a file called ".txt" keeps its name
      // instead of becoming empty.
      if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    call.responder.resolve(Json(name));
  });
  with_path(app, "plugin:path|dirname", [](Invoke& call, const stdfs::path& p) {
    const auto parent = p.parent_path();
    // A lone relative name such as "a" has an empty parent, and the root is its own parent; both
    // are rejected, while "a/b" gives "a".
    if (parent.empty() || p == p.root_path()) return call.responder.reject_text("Couldn't get the parent directory");
    call.responder.resolve(Json(parent.string()));
  });
  with_path(app, "plugin:path|extname", [](Invoke& call, const stdfs::path& p) {
    const auto ext = p.extension().string();
    // The extension includes its dot, so a size below 2 means none ("a", ".profile") or a bare dot
    // ("a."). Only the last one counts: "a.tar.gz" gives "gz".
    if (ext.size() < 2) return call.responder.reject_text("Couldn't get the extension of the file");
    call.responder.resolve(Json(ext.substr(1)));
  });
  with_path(app, "plugin:path|is_absolute",
            [](Invoke& call, const stdfs::path& p) { call.responder.resolve(Json(p.is_absolute())); });
  with_path(app, "plugin:path|normalize",
            [](Invoke& call, const stdfs::path& p) { call.responder.resolve(Json(normal_text(p))); });

  app.register_command("plugin:path|join", [](Invoke call) {
    auto parts = read_paths(call);
    if (args::reject_if_failed(call, parts)) return;
    // An empty list gives ".".
    call.responder.resolve(Json(normal_text(joined(*parts))));
  });
  app.register_command("plugin:path|resolve", [](Invoke call) {
    auto parts = read_paths(call);
    if (args::reject_if_failed(call, parts)) return;
    std::error_code ec;
    // The error_code overload turns a failure, such as a deleted working directory, into a
    // rejection instead of an exception.
    auto cwd = stdfs::current_path(ec);
    if (ec) return call.responder.reject_text(ec.message());
    // The working directory is only the starting point: an absolute part replaces it, and an empty
    // list gives the directory itself.
    call.responder.resolve(Json(normal_text(joined(*parts, cwd))));
  });
  app.register_command("plugin:path|resolve_directory", [](Invoke call) {
    auto directory = args::required_member(call, "directory");
    if (args::reject_if_failed(call, directory)) return;
    // The raw JSON value is passed on, so the helper decides which forms of a directory it
    // accepts.
    auto base = args::resolve_base_directory_arg(call, "directory", **directory);
    if (args::reject_if_failed(call, base)) return;
    auto rest = args::read_optional_string(call, "path");
    if (args::reject_if_failed(call, rest)) return;
    stdfs::path out = *base;
    // A missing or empty path leaves the base folder itself as the answer.
    if (*rest && !(*rest)->empty()) out /= **rest;
    call.responder.resolve(Json(normal_text(out)));
  });
}

}  // namespace kf_webview::plugins
