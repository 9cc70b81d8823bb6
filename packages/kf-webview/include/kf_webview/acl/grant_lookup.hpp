#pragma once
// The grant lookup and the gate decision, as pure functions of the table and the call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_webview/acl/command_permission_table.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::acl {

// The framework's internal channel-data fetch command: it passes the gate without a grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// Whether a call counts as local content: a page of the application's own origin, in the
// top frame. A sub-frame is treated as remote content, whatever its URL.
[[nodiscard]] bool is_local_content(const Origin& origin);

// The grants of the table that fit the call, in table order; none when the key is denied,
// absent, or no grant fits its window label, web-view label and content origin.
[[nodiscard]]
std::optional<std::vector<CommandGrant>> lookup_grants(const CommandPermissionTable& table, std::string_view key,
                                                       std::string_view window_label,
                                                       std::string_view webview_label, const Origin& origin);

// The gate's decision for one call: the matching grants (empty for an ungated key or the
// channel fetch), or the refusal text "Command {key} not allowed by ACL".
std::expected<std::vector<CommandGrant>, std::string> decide(const CommandPermissionTable& table,
                                                             const CallMeta& call);

}  // namespace kf_webview::acl
