#pragma once
// The relay's link to the platform: minting a relay token over HTTPS, opening the relay
// WebSocket with it, and the channel that adapts that WebSocket to the device loop.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/assistant/device_loop.hpp"
#include "kf_core/error.hpp"
#include "kf_core/net/http_client.hpp"
#include "kf_core/net/ws.hpp"

namespace kf_core::assistant::transport {

using error::Error;

inline constexpr std::string_view kTokenPath = "/v1/assistant/agent-relay/token";
inline constexpr std::string_view kRelayTokenHeader = "X-Agent-Relay-Token";
// How long one poll of the relay link blocks.
inline constexpr std::chrono::milliseconds kRelayReadTimeout{200};

// The result of one token mint; lives for one session.
struct RelayConnectInfo {
  std::string token;   // the relay token, never empty
  std::string ws_url;  // the full relay WebSocket URL
};

// The base without trailing "/", followed by the token path.
std::string token_url(std::string_view api_base);

// The relay WebSocket URL: the base without trailing "/" with "https://" turned into
// "wss://" (or "http://" into "ws://"; any other beginning is kept), then ws_path, with a
// "/" put before it when it has none.
std::string relay_ws_url(std::string_view api_base, std::string_view ws_path);

// POST {"deviceId"} to the token endpoint with the access token as bearer.
std::expected<RelayConnectInfo, Error> mint_connect_token(const net::HttpClient& client, std::string_view api_base,
                                                          std::string_view access_token, std::string_view device_id);

// The relay channel: one connected WebSocket on a non-blocking socket. Frames are
// queued in the WebSocket and written as far as the socket takes them; what the peer
// does not take yet waits there (flush() goes on with it) while the link is read.
// Dropping it closes the socket without a close frame.
class WsRelayChannel {
 public:
  WsRelayChannel(net::ws::WebSocket socket, std::chrono::milliseconds write_deadline)
      : socket_(std::move(socket)), write_deadline_(write_deadline) {}

  // A text frame (a binary message that is valid UTF-8 counts as one), nothing yet (no
  // complete message has arrived, or a binary message that is not UTF-8 was dropped),
  // or closed. Never waits.
  device::PollResult poll();

  // One final, masked text frame, written as far as the socket takes it now; failures are
  // Error::Transport {"websocket", ...}.
  std::expected<void, Error> send(std::string_view frame);

  // Writes more of what waits. Fails when the write fails, or when output waits and no
  // byte of it was written for the write deadline (a peer that stopped reading); a peer
  // that reads slowly, but reads, is never cut off.
  std::expected<void, Error> flush();
  [[nodiscard]] bool output_pending() const { return socket_.output_pending() > 0; }

  int wait_fd() const { return socket_.stream().native_handle(); }
  // When flush() gives up unless a byte is written before: none while nothing waits.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> write_deadline() const {
    if (!last_progress_) return std::nullopt;
    return *last_progress_ + write_deadline_;
  }

  net::ws::WebSocket& socket() { return socket_; }

 private:
  net::ws::WebSocket socket_;
  std::chrono::milliseconds write_deadline_;
  // While output waits: when a byte of it was last written (or it began to wait).
  std::optional<std::chrono::steady_clock::time_point> last_progress_;
};

static_assert(device::RelayChannel<WsRelayChannel>);

// Opens the relay WebSocket with the relay token header, lowers its read timeout and
// makes the socket non-blocking; messages over the largest frame the relay takes are
// dropped unjoined. The client's WebSocket write timeout becomes the channel's write
// deadline.
std::expected<WsRelayChannel, Error> connect_relay(const net::HttpClient& client, const RelayConnectInfo& info);

}  // namespace kf_core::assistant::transport
