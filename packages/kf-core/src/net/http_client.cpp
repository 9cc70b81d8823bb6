/*
 * Runs HTTP requests and WebSocket upgrades, each on a connection of its own. Both paths parse the
 * URL, refuse the wrong scheme or unfit headers before touching the network, connect, and then put
 * a deadline on the whole exchange. A request ends with its response, while an upgrade checks the
 * server's answer to a random key and hands the open stream to a WebSocket.
 */
#include "kf_core/net/http_client.hpp"

#include <openssl/rand.h>

#include <fmt/core.h>

#include "kf_core/util/base64.hpp"
#include "kf_core/util/quoted_literal.hpp"
#include "kf_core/util/secret_buffer.hpp"
#include "kf_core/util/ascii.hpp"

namespace kf_core::net {

namespace {

using error::Error;

// Path, user agent and extra headers are copied in as they are, so check_request must have passed:
// a CR LF inside a value would start a new header line.
std::string handshake_bytes(const url::Url& url, std::string_view key, std::string_view user_agent,
                            const http::Headers& extra) {
  std::string out = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\nUser-Agent: {}\r\n",
      url.path, url.host_header(), key, user_agent);
  for (const auto& [name, value] : extra) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace

std::expected<http::Response, Error> HttpClient::request(std::string_view url_text, http::Request request) const {
  auto url = url::Url::parse(url_text);
  if (!url) return std::unexpected(url.error());
  if (url->websocket) return std::unexpected(Error::msg("request() called with a ws/wss URL; use connect_websocket"));
  if (auto ok = http::check_request(*url, request.headers, user_agent); !ok) return std::unexpected(ok.error());

  // No deadline yet: connecting is bounded by connect_timeout and the stop flag. http_timeout is
  // used twice, as the socket timeout of single reads and writes here and as the limit of the
  // whole exchange below. A peer that sends one byte now and then satisfies the first but not the
  // second.
  auto stream = conn::connect(tls_config, *url, connect_timeout, http_timeout, conn::WaitLimits{stop, {}});
  if (!stream) return std::unexpected(stream.error());
  stream->set_limits(conn::WaitLimits{stop, std::chrono::steady_clock::now() + http_timeout});
  return http::send(*stream, *url, request, user_agent, max_body_bytes);
}

std::expected<ws::WebSocket, Error> HttpClient::connect_websocket(std::string_view url_text,
                                                                  const http::Headers& extra_headers) const {
  auto url = url::Url::parse(url_text);
  if (!url) return std::unexpected(url.error());
  if (!url->websocket) return std::unexpected(Error::msg("connect_websocket requires a ws:// or wss:// URL"));
  if (auto ok = http::check_request(*url, extra_headers, user_agent); !ok) return std::unexpected(ok.error());

  // The key is new for each handshake, so the accept value shows that the server answered this
  // very request. Its 16 bytes become 24 base64 characters.
  std::uint8_t nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1)
    return std::unexpected(Error::Crypto{"random source failed for the WebSocket key"});
  const std::string key = util::base64_encode(std::span<const std::uint8_t>(nonce));

  auto stream = conn::connect(tls_config, *url, connect_timeout, ws_timeout, conn::WaitLimits{stop, {}});
  if (!stream) return std::unexpected(stream.error());
  stream->set_limits(conn::WaitLimits{stop, std::chrono::steady_clock::now() + ws_timeout});

  {
    // Wiped on the way out: it carries the caller's headers (a token).
    const util::SecretBuffer request(handshake_bytes(*url, key, user_agent, extra_headers));
    if (auto w = stream->write_all(request.view()); !w) return std::unexpected(Error::transport(url->host, w.error()));
    if (auto f = stream->flush(); !f) return std::unexpected(Error::transport(url->host, f.error()));
  }

  // The head is read without taking a byte beyond its blank line, so frames the server sends right
  // after it are still in the stream for the WebSocket.
  auto head = http::read_final_response_head(*stream, url->host);
  if (!head) return std::unexpected(head.error());
  if (head->status != 101) {
    return std::unexpected(
        Error::Api{std::string(url_text), "WebSocket upgrade was refused (expected 101)", head->status});
  }

  // The first header of this name decides; later ones are not looked at.
  const std::string* accept = nullptr;
  for (const auto& [name, value] : head->headers) {
    if (util::ascii_iequals(name, "sec-websocket-accept")) {
      accept = &value;
      break;
    }
  }
  // Values are trimmed when the head is read.
  if (accept == nullptr || *accept != expected_accept(key)) {
    // Tells a missing header ("None") from a wrong value ("Some(...)") in the error text.
    const std::string got = accept == nullptr ? std::string("None") : fmt::format("Some({})", util::quoted_literal(*accept));
    return std::unexpected(Error::msg(fmt::format("WebSocket handshake failed: Sec-WebSocket-Accept mismatch (got {})", got)));
  }

  // The open WebSocket's reads and writes are bounded by the socket timeouts alone.
  stream->clear_limits();
  (void)stream->set_read_timeout(ws_timeout);
  return ws::WebSocket(std::move(*stream), max_frame_bytes);
}

}  // namespace kf_core::net
