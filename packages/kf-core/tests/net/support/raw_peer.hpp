#pragma once
// An in-process TCP server on loopback for byte-level tests: each accepted connection is
// handed to a handler on the server's thread. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kf_core/util/unique_fd.hpp"

namespace kf_test {

using namespace std::chrono_literals;

// The server side of one connection.
class PeerConn {
 public:
  explicit PeerConn(int fd) : fd_(fd) {}
  PeerConn(const PeerConn&) = delete;
  PeerConn& operator=(const PeerConn&) = delete;

  int fd() const { return fd_.get(); }
  // Reads until the bytes end with `terminator` (or EOF / timeout: then what came).
  std::string read_until(std::string_view terminator, std::chrono::milliseconds timeout = 10s);
  // Exactly n bytes, or fewer at EOF / timeout.
  std::string read_exact(std::size_t n, std::chrono::milliseconds timeout = 10s);
  // Everything until the client closes (bounded).
  std::string read_to_end(std::chrono::milliseconds timeout = 10s);
  bool write(std::string_view bytes);
  void shutdown_write();

 private:
  kf_core::util::UniqueFd fd_;
};

class RawPeer {
 public:
  using Handler = std::function<void(PeerConn&)>;
  // Serves `connections` connections one after another, then stops.
  explicit RawPeer(Handler handler, int connections = 1, bool ipv6 = false);
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer();

  std::uint16_t port() const { return port_; }
  // "<scheme>://127.0.0.1:<port><path>" (or [::1]).
  std::string url(std::string_view scheme, std::string_view path = "/") const;
  // Waits for the handlers to finish (the destructor does too).
  void join();

 private:
  kf_core::util::UniqueFd listen_fd_;
  std::uint16_t port_ = 0;
  bool ipv6_ = false;
  std::thread thread_;
};

// WebSocket helpers for raw peers.
// Reads a handshake request and answers 101 with the right accept value; returns the request head.
std::string accept_websocket(PeerConn& conn, std::string_view extra_response_headers = "");
// The Sec-WebSocket-Key of a request head ("" when absent).
std::string header_value(std::string_view head, std::string_view name);
// A server frame; with a mask key the payload is masked.
std::string ws_frame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                     std::optional<std::uint32_t> mask = std::nullopt);

struct ClientFrame {
  std::uint8_t first = 0;         // FIN, reserved bits, opcode
  std::size_t length_bytes = 0;   // 1, 3 or 9: how the length was written
  bool masked = false;
  std::string payload;            // unmasked
  bool complete = false;
};
ClientFrame read_client_frame(PeerConn& conn, std::chrono::milliseconds timeout = 10s);

}  // namespace kf_test
