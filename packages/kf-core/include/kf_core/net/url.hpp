#pragma once
// URLs of the four schemes the relay's client knows: http, https, ws, wss. No user
// information, percent-decoding or IDNA: characters are kept as written.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kf_core/error.hpp"

namespace kf_core::net::url {

struct Url {
  std::string host;     // as written; an IPv6 literal without its brackets
  std::uint16_t port;   // explicit, else 80 (http, ws) or 443 (https, wss)
  std::string path;     // from the first "/" after the authority, query kept, fragment dropped; never empty
  bool tls;             // https, wss
  bool websocket;       // ws, wss

  // Fails with Error::Msg: "invalid URL (missing scheme): {input}", "unsupported URL
  // scheme: {scheme}", "invalid URL (empty host): {input}", "invalid URL authority: {authority}".
  static std::expected<Url, error::Error> parse(std::string_view input);

  // The value of a Host header: the host (an IPv6 literal in brackets), then ":" and the
  // port unless it is the scheme's default (443 with TLS, 80 without).
  std::string host_header() const;

  friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace kf_core::net::url
