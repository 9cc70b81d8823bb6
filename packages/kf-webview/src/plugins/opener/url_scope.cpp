/*
 * Decides whether a webview call may open a URL. Permission values become UrlEntry records, and
 * check_open_url weighs a URL against the deny and allow lists made of them. Unfit text and mail
 * links with attachments are refused before any list is read, deny entries come next, and at least
 * one allow entry must then match both the URL and the requested app.
 */
#include "kf_webview/plugins/opener/url_scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kf_core/util/ascii.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_webview/acl/wildcard.hpp"

namespace kf_webview::plugins::opener {

namespace {

// Percent-decodes repeatedly (so "%2561ttach" cannot hide the name) and lower-cases.
std::string decoded_header_name(std::string_view raw) {
  std::string name(raw);
  // Each round strips one layer of encoding: "%2561ttach" becomes "%61ttach", then "attach", and
  // the third round sees no change and stops.
  for (int round = 0; round < 4; ++round) {
    std::string decoded = kf_core::util::percent_decode(name);
    if (decoded == name) break;
    name = std::move(decoded);
  }
  name = kf_core::util::ascii_lower(name);
  // Blanks around the name do not change what a mail client reads.
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(" \t");
  return name.substr(first, last - first + 1);
}

bool has_control_byte(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // count as below 0x20.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

bool entry_matches(const UrlEntry& entry, std::string_view url, const std::optional<std::string>& with) {
  if (!acl::wildcard_match(entry.pattern, url)) return false;
  // A call without an app matches only entries without one; a call with an app needs an entry
  // naming exactly that app.
  if (!with) return !entry.app.has_value();
  return entry.app && *entry.app == *with;
}

}  // namespace

std::optional<UrlEntry> url_entry_from(const acl::PermissionValue& value) {
  const auto* url = value.string_member("url");
  if (!url) return std::nullopt;
  UrlEntry entry{*url, std::nullopt};
  if (const auto* app = value.string_member("app")) entry.app = *app;
  return entry;
}

bool mailto_has_attachment(std::string_view url) {
  if (url.size() < 7) return false;
  std::string scheme(url.substr(0, 7));
  scheme = kf_core::util::ascii_lower(scheme);
  if (scheme != "mailto:") return false;
  const auto q = url.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = url.substr(q + 1);
  const auto hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  while (true) {
    // On the last field amp is npos, so substr takes the whole rest and that field is still
    // checked before the loop ends.
    const auto amp = query.find_first_of("&;");
    const std::string_view field = query.substr(0, amp);
    const std::string name = decoded_header_name(field.substr(0, field.find('=')));
    // The prefix test covers both "attach" and "attachment".
    if (name.starts_with("attach")) return true;
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return false;
}

std::expected<void, std::string> check_open_url(const UrlScope& scope, std::string_view url,
                                                const std::optional<std::string>& with) {
  const auto refused = [&] { return std::unexpected(fmt::format("Not allowed to open url {}", url)); };
  if (url.empty() || has_control_byte(url) || mailto_has_attachment(url)) return refused();
  // Deny entries ignore their app: a matching pattern refuses the URL whatever `with` says, even
  // if an allow entry matches too.
  for (const auto& entry : scope.deny) {
    if (acl::wildcard_match(entry.pattern, url)) return refused();
  }
  const bool allowed = std::ranges::any_of(scope.allow, [&](const UrlEntry& e) { return entry_matches(e, url, with); });
  if (!allowed) return refused();
  return {};
}

}  // namespace kf_webview::plugins::opener
