#pragma once
// The loopback server of the tests: an in-process TCP server on 127.0.0.1 (or ::1) for
// byte-level peers. Each accepted connection is handed to a handler on the server's thread.
// Every wait is bounded, and ends at once when the server is being destroyed.

#include <atomic>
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
  // `stop`, when given, ends every wait of this connection as soon as it is set.
  explicit PeerConn(int fd, const std::atomic<bool>* stop = nullptr) : fd_(fd), stop_(stop) {}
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
  bool wait_readable(std::chrono::steady_clock::time_point deadline) const;

  kf_core::util::UniqueFd fd_;
  const std::atomic<bool>* stop_ = nullptr;
};

class RawPeer {
 public:
  using Handler = std::function<void(PeerConn&)>;
  // For `connections`: serve every connection that comes until the server is destroyed.
  static constexpr int kUntilDestroyed = -1;
  // Serves `connections` connections one after another (each awaited for at most 20 s),
  // then stops. Throws std::runtime_error when the socket cannot be set up.
  explicit RawPeer(Handler handler, int connections = 1, bool ipv6 = false);
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer();

  std::uint16_t port() const { return port_; }
  // "<scheme>://127.0.0.1:<port><path>" (or [::1]).
  std::string url(std::string_view scheme, std::string_view path = "/") const;
  // Waits for the handlers to finish. The destructor first ends every wait of the server and
  // of its connections, then does the same.
  void join();

 private:
  std::atomic<bool> stop_{false};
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
