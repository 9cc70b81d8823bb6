/*
 * Decides whether a call may run by matching its command, window, web view and origin against the
 * permission table. lookup_grants() collects the grants that fit, and decide() turns a lookup
 * without result into a refusal or into a pass without grants.
 */
#include "kf_webview/acl/grant_lookup.hpp"

#include <algorithm>

#include "kf_webview/acl/wildcard.hpp"
#include "kf_webview/commands.hpp"

namespace kf_webview::acl {

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return wildcard_match(p, text); });
}

// A local page inside a sub-frame does not count as local content, so only a URL pattern can admit
// it; the local top frame is never tested against URL patterns.
bool origin_fits(const ContentOrigin& wanted, const Origin& origin) {
  const bool local = is_local_content(origin);
  if (wanted.kind == ContentOrigin::Kind::Local) return local;
  return !local && wildcard_match(wanted.url_pattern, origin.url);
}

}  // namespace

bool is_local_content(const Origin& origin) { return origin.kind == Origin::Kind::Local && origin.top_frame; }

std::optional<std::vector<CommandGrant>> lookup_grants(const CommandPermissionTable& table, std::string_view key,
                                                       std::string_view window_label,
                                                       std::string_view webview_label, const Origin& origin) {
  // A denial is checked first and wins over every grant for the same key, whatever window or
  // origin that grant names.
  if (table.denied_commands.contains(key)) return std::nullopt;
  auto it = table.allowed_commands.find(key);
  if (it == table.allowed_commands.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& grant : it->second) {
    if (!origin_fits(grant.origin, origin)) continue;
    // One match in either list is enough; a grant whose two lists are both empty fits no window.
    if (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label)) {
      kept.push_back(grant);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::expected<std::vector<CommandGrant>, std::string> decide(const CommandPermissionTable& table,
                                                             const CallMeta& call) {
  const bool gated = is_plugin_command(call.command) || table.check_app_commands;
  auto grants = lookup_grants(table, call.command, call.window_label, call.webview_label, call.origin);
  if (grants) return std::move(*grants);
  // An empty list means "allowed, with no grants attached", unlike the error below, which refuses
  // the call.
  if (!gated || call.command == kChannelFetchCommand) return std::vector<CommandGrant>{};
  return std::unexpected(command_not_allowed_text(call.command));
}

}  // namespace kf_webview::acl
