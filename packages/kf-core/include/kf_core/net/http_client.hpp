#pragma once
// The relay's client settings and its two operations: a one-shot HTTP request and the
// WebSocket opening handshake. Read-only once built; used by one thread at a time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kf_core/error.hpp"
#include "kf_core/net/conn.hpp"
#include "kf_core/net/http.hpp"
#include "kf_core/net/ws.hpp"

namespace kf_core::net {

struct HttpClient {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15000};  // each TCP connect attempt
  std::chrono::milliseconds http_timeout{30000};     // socket read and write timeout of requests
  std::chrono::milliseconds ws_timeout{120000};      // socket read and write timeout of WebSockets
  std::shared_ptr<const conn::TlsConfig> tls_config;
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_frame_bytes = 64 * 1024 * 1024;
  // When set, a request or handshake ends soon after it becomes true, in its connect as
  // in its reads and writes ("stopped").
  std::shared_ptr<const std::atomic<bool>> stop;

  // Beside the per-read and per-write timeouts, a whole request (after its connect) must
  // be over within http_timeout and a whole handshake within ws_timeout: a peer that
  // trickles a byte now and then cannot stretch either.

  // One connection per call, closed before it returns. Any status is a response; the
  // caller decides what counts as success. A ws/wss URL fails with "request() called
  // with a ws/wss URL; use connect_websocket".
  std::expected<http::Response, error::Error> request(std::string_view url, http::Request request) const;

  // Opens a WebSocket to a ws/wss URL with the extra headers, in order, after the
  // handshake's own. Frames the server sends right after its 101 stay in the stream.
  std::expected<ws::WebSocket, error::Error> connect_websocket(std::string_view url,
                                                               const http::Headers& extra_headers) const;
};

}  // namespace kf_core::net
