/*
 * Turns a command's path argument into a walked path that the scopes admit. The text is joined to
 * its base directory, the call's granted scope values are converted to path entries, the run-time
 * entries are added, and walk_in_scope decides. A failure comes back as text for the page.
 */
#include "plugins/fs/fs_target.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kf_webview/acl/command_authority.hpp"
#include "kf_webview/context.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "kf_webview/plugins/fs/path_scope.hpp"
#include "plugins/common/base_directory_arg.hpp"
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins::fs {

namespace {

// One scope value can stand for several entries, hence the lists of lists; their order is kept.
std::vector<PathEntry> flatten(const std::vector<std::vector<PathEntry>>& lists) {
  std::vector<PathEntry> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

}  // namespace

std::expected<WalkedPath, std::string> resolve_target(const Invoke& call, const FsScope& runtime, std::string_view key,
                                                      std::string_view base_key) {
  auto text = args::read_string(call, key);
  if (!text) return std::unexpected(text.error());
  // Said first: with a base directory the path would otherwise be refused for another reason.
  if (text->find('\0') != std::string::npos) return std::unexpected(refusal_text(PathRefusal::NulByte, *text));
  std::string full = *text;
  auto options = args::read_options(call);
  if (!options) return std::unexpected(options.error());
  if (*options) {
    const auto base = (*options)->find(std::string(base_key));
    if (base != (*options)->end() && !base->is_null()) {
      auto dir = args::resolve_base_directory_arg(call, "options", *base);
      if (!dir) return std::unexpected(dir.error());
      // Joining would drop the base: "/data" / "/etc/x" is "/etc/x". An empty path passes and
      // names the base itself.
      if (!full.empty() && full.front() == '/') return std::unexpected(refusal_text(PathRefusal::AbsoluteWithBase, full));
      full = (*dir / full).string();
    }
  }

  const auto env = path::process_environment();
  const auto app_dirs = path::app_directories(call.app.config().identifier, env);
  const auto user_dirs = path::user_directories(env);
  // Captures the directory tables by reference, so it must not outlive this call.
  const acl::ScopeConverter<std::vector<PathEntry>> convert =
      [&](const acl::PermissionValue& v) -> std::optional<std::vector<PathEntry>> {
    auto entries = path_entries_from(v, app_dirs, user_dirs);
    if (entries.empty()) return std::nullopt;
    return entries;
  };
  const auto global = acl::global_scope<std::vector<PathEntry>>(call.grants.get(), "fs", convert);
  auto allow = flatten(global.allow);
  const auto deny = flatten(global.deny);
  const auto own = runtime.entries();
  // Run-time entries widen only the allow list; the deny entries are still handed to the walk
  // unchanged.
  allow.insert(allow.end(), own.begin(), own.end());

  auto walked = walk_in_scope(full, allow, deny);
  // The message shows the joined path, not just the text the page sent.
  if (!walked) return std::unexpected(refusal_text(walked.error(), full));
  return std::move(*walked);
}

}  // namespace kf_webview::plugins::fs
