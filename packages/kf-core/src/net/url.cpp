/*
 * Splits a URL into what a connection needs: host, port, path and the two flags for TLS and
 * WebSocket. The scheme sets the default port and flags first, and an explicit port then replaces
 * the default. The host is stored without IPv6 brackets, and host_header() puts them back. Input
 * that does not fit returns an error that quotes the offending text.
 */
#include "kf_core/net/url.hpp"

#include <fmt/core.h>

#include "kf_core/util/unicode.hpp"
#include "kf_core/util/ascii.hpp"

namespace kf_core::net::url {

namespace {

using error::Error;

// An optional "+" and one or more ASCII digits, at most 65535.
std::expected<std::uint16_t, Error> parse_port(std::string_view port, std::string_view authority) {
  auto bad = [&] { return std::unexpected(Error::msg(fmt::format("invalid URL authority: {}", authority))); };
  // One plus sign is accepted, so "+80" is port 80, but "+" alone fails the empty check below.
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return bad();
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return bad();
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit so that value cannot overflow: it is at most 65535 before a step and
    // 655359 after it.
    if (value > 65535) return bad();
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<Url, Error> Url::parse(std::string_view input) {
  const std::string_view text = util::trim_white_space(input);

  const auto sep = text.find("://");
  if (sep == std::string_view::npos)
    return std::unexpected(Error::msg(fmt::format("invalid URL (missing scheme): {}", input)));

  const std::string scheme = util::ascii_lower(text.substr(0, sep));
  Url url{.host = {}, .port = 0, .path = {}, .tls = false, .websocket = false};
  if (scheme == "http") {
    url.port = 80;
  } else if (scheme == "https") {
    url.port = 443, url.tls = true;
  } else if (scheme == "ws") {
    url.port = 80, url.websocket = true;
  } else if (scheme == "wss") {
    url.port = 443, url.tls = true, url.websocket = true;
  } else {
    return std::unexpected(Error::msg(fmt::format("unsupported URL scheme: {}", scheme)));
  }

  std::string_view rest = text.substr(sep + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  // The path keeps its leading slash and any query: "/a?b=1" stays whole.
  url.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));

  auto empty_host = [&] { return std::unexpected(Error::msg(fmt::format("invalid URL (empty host): {}", input))); };
  if (authority.empty()) return empty_host();

  std::string_view host;
  // The colons of an IPv6 address must not be taken for the port separator. "[::1]:8080" gives
  // host "::1", and the text after the bracket, ":8080", gives the port.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(Error::msg(fmt::format("invalid URL authority: {}", authority)));
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    // With nothing after the bracket the scheme's port stays in place.
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(Error::msg(fmt::format("invalid URL authority: {}", authority)));
      auto port = parse_port(after.substr(1), authority);
      if (!port) return std::unexpected(port.error());
      url.port = *port;
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    auto port = parse_port(authority.substr(colon + 1), authority);
    if (!port) return std::unexpected(port.error());
    url.port = *port;
  } else {
    host = authority;
  }
  // Catches what the authority check lets through, such as ":80" or "[]".
  if (host.empty()) return empty_host();
  url.host = std::string(host);
  return url;
}

std::string Url::host_header() const {
  // A stored host contains a colon only as an IPv6 address, which needs brackets to keep its
  // colons apart from the port's.
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string value = ipv6 ? fmt::format("[{}]", host) : host;
  // The default depends on TLS alone, since ws shares port 80 with http and wss shares 443 with
  // https. Port 443 without TLS is therefore written out.
  const bool default_port = tls ? port == 443 : port == 80;
  if (!default_port) value += fmt::format(":{}", port);
  return value;
}

}  // namespace kf_core::net::url
