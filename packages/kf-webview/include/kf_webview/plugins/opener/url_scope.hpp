#pragma once
// The link opener's URL scope: scope entries {"url": pattern, "app"?: program} from the
// permission table, and the check that decides whether an address may be handed to the
// system's default handler.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kf_webview/acl/command_authority.hpp"
#include "kf_webview/acl/permission_value.hpp"

namespace kf_webview::plugins::opener {

struct UrlEntry {
  std::string pattern;             // wildcard pattern for the whole address
  std::optional<std::string> app;  // the program the entry admits; none: only the default handler
};

// A scope value {"url": "...", "app"?: "..."}; nothing for any other shape.
[[nodiscard]] std::optional<UrlEntry> url_entry_from(const acl::PermissionValue& value);

using UrlScope = acl::ResolvedScope<UrlEntry>;

// Allowed when no deny entry matches and some allow entry does. An entry matches when its
// pattern matches the whole address and it admits the program named (none named: an entry
// without a program). Besides the scope, an address with a control byte (below 0x20 or
// 0x7f) and a "mailto:" address with an attachment header are always refused.
// The error is the refusal text the page receives.
std::expected<void, std::string> check_open_url(const UrlScope& scope, std::string_view url,
                                                const std::optional<std::string>& with);

// Whether a "mailto:" address carries a header that asks the mail client to attach a file
// ("attach", "attachment", ... in any case, percent-encoded or not).
[[nodiscard]] bool mailto_has_attachment(std::string_view url);

}  // namespace kf_webview::plugins::opener
