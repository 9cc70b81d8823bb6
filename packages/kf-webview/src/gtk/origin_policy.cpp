/*
 * Decides which addresses a web view may load. One path compares an address with kOrigin as text:
 * is_own_origin() is the base for the navigation check and for what to do with the top frame. The
 * other judges sub-frames by a content security policy: frame_sources() picks the source list that
 * governs frames, and frame_source_allows() takes the address apart once and tries each source on
 * it through source_admits(). The functions keep no state, so they can be called in any order.
 */
#include "gtk/origin_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "kf_core/util/ascii.hpp"
#include "kf_webview/gtk/gtk_backend.hpp"

namespace kf_webview::gtk {
namespace {

// The casts to unsigned char here and in split_blanks() are needed because std::isspace() is
// undefined for negative values, which a plain char may hold for bytes above 127.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Runs of blanks count as one separator, and blanks at either end yield no empty words; blank text
// gives an empty vector.
std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// An address or a host source taken apart: scheme (lower case, may be empty), host (lower
// case), port (empty for the default), path (may be empty).
struct Parts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

std::optional<Parts> split_address(std::string_view text, bool scheme_required) {
  Parts parts;
  if (const auto colon = text.find("://"); colon != std::string_view::npos) {
    parts.scheme = kf_core::util::ascii_lower(text.substr(0, colon));
    text.remove_prefix(colon + 3);
  } else if (scheme_required) {
    return std::nullopt;
  }
  // The authority ends at the first of these characters, so a colon or '@' further on in the path
  // or query is not mistaken for a port or user information.
  const auto end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // user information: never ours
  std::string_view host = authority;
  // A bracketed IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:8080" gives
  // host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
    if (!authority.empty()) parts.port = std::string(authority.substr(1));
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    parts.port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return std::nullopt;
  // An empty port passes, since all_of() is true for no characters; "*" is the one port allowed
  // that is not made of digits.
  if (!std::all_of(parts.port.begin(), parts.port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (parts.port != "*") return std::nullopt;
  }
  parts.host = kf_core::util::ascii_lower(host);
  const auto query = rest.find_first_of("?#");
  parts.path = std::string(rest.substr(0, query));
  return parts;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "http" || scheme == "ws") return "80";
  return {};
}

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  if (pattern.starts_with("*.")) {
    // Keeping the dot makes the match stop at a label border: "*.a.example" admits "x.a.example"
    // and "x.y.a.example", but neither "a.example" nor "xa.example".
    const std::string_view suffix = pattern.substr(1);  // ".host"
    return host.size() > suffix.size() && host.ends_with(suffix);
  }
  return pattern == host;
}

// Scheme, host, port and path must each agree, and the first mismatch refuses. The url must come
// from split_address(), since scheme and host are compared as lower case text.
bool source_admits(std::string_view source, const Parts& url) {
  if (source.empty() || source.front() == '\'') return false;  // 'self', 'none' and other keywords
  if (source == "*") return url.scheme == "http" || url.scheme == "https";
  // A trailing colon without a slash marks a scheme source such as "https:". It has to be caught
  // before split_address(), which would read it as a host with an empty port.
  if (source.back() == ':' && source.find('/') == std::string_view::npos) {
    const std::string scheme = kf_core::util::ascii_lower(source.substr(0, source.size() - 1));
    return scheme == url.scheme || (scheme == "http" && url.scheme == "https");
  }
  auto parts = split_address(source, false);
  if (!parts) return false;
  if (parts->scheme.empty()) return false;  // a bare host means the own scheme, never a web frame
  if (!(parts->scheme == url.scheme || (parts->scheme == "http" && url.scheme == "https"))) return false;
  if (!host_matches(parts->host, url.host)) return false;
  if (parts->port != "*") {
    const std::string_view want = parts->port.empty() ? default_port(parts->scheme) : std::string_view(parts->port);
    const std::string_view have = url.port.empty() ? default_port(url.scheme) : std::string_view(url.port);
    const bool upgraded_default = parts->port.empty() && parts->scheme == "http" && url.scheme == "https" && have == "443";
    if (want != have && !upgraded_default) return false;
  }
  if (!parts->path.empty() && parts->path != "/") {
    // A path ending in a slash covers what lies below it, so "/docs/" admits "/docs/a"; without
    // the slash, "/docs" admits just "/docs".
    if (parts->path.back() == '/') return url.path.starts_with(parts->path);
    return url.path == parts->path;
  }
  return true;
}

}  // namespace

std::vector<std::string> frame_sources(std::string_view policy) {
  std::optional<std::vector<std::string>> frame, child, fallback;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    const std::string_view directive = trim(policy.substr(0, end));
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    auto words = split_blanks(directive);
    if (words.empty()) continue;
    const std::string name = kf_core::util::ascii_lower(words.front());
    words.erase(words.begin());
    // The first occurrence of a directive counts; later ones are ignored.
    if (name == "frame-src" && !frame) frame = std::move(words);
    else if (name == "child-src" && !child) child = std::move(words);
    else if (name == "default-src" && !fallback) fallback = std::move(words);
  }
  // A directive given without sources still holds a value here, so an empty "frame-src" yields an
  // empty list and does not fall back to "default-src".
  if (frame) return *frame;
  if (child) return *child;
  if (fallback) return *fallback;
  return {};
}

// An empty source list admits nothing, because any_of() is false for no elements. An address
// without "://" is refused before any source is tried.
bool frame_source_allows(std::span<const std::string> sources, std::string_view url) {
  auto parts = split_address(url, true);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
  return std::any_of(sources.begin(), sources.end(), [&](const std::string& s) { return source_admits(s, *parts); });
}

bool is_own_origin(std::string_view url) {
  if (!kf_core::util::ascii_istarts_with(url, kOrigin)) return false;
  if (url.size() == kOrigin.size()) return true;
  const char next = url[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string_view own_origin_target(std::string_view url) {
  if (!is_own_origin(url)) return {};
  std::string_view rest = url.substr(kOrigin.size());
  return rest.empty() ? std::string_view("/") : rest;
}

bool is_allowed_navigation(std::string_view url) {
  if (is_own_origin(url)) return true;
  if (url == "about:blank" || url == "about:srcdoc") return true;
  if (kf_core::util::ascii_istarts_with(url, "data:")) return true;
  // A blob address carries its origin after the prefix, so the five characters of "blob:" are cut
  // off and the remainder is judged as an address of its own.
  if (kf_core::util::ascii_istarts_with(url, "blob:")) return is_own_origin(url.substr(5));
  return false;
}

// Before the commit it is enough to drop the answer, as the old page is still showing; after it
// the page is already replaced and the window has to be led back.
TopFrameAction top_frame_action(TopFrameStep step, std::string_view url) {
  if (is_own_origin(url)) return TopFrameAction::Proceed;
  return step == TopFrameStep::Response ? TopFrameAction::Refuse : TopFrameAction::ReturnToPage;
}

bool is_opener_address(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"http:", "https:", "mailto:", "tel:"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) { return kf_core::util::ascii_istarts_with(url, s); });
}

}  // namespace kf_webview::gtk
