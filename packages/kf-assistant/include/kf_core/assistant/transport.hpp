#pragma once
// The relay's link to the platform: minting a relay token over HTTPS, opening the relay
// WebSocket with it, and the channel that adapts that WebSocket to the device loop.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "kf_core/assistant/device.hpp"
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

// The relay channel: one connected WebSocket whose read timeout is 200 ms. Dropping it
// closes the socket without a close frame.
class WsRelayChannel {
 public:
  explicit WsRelayChannel(net::ws::WebSocket socket) : socket_(std::move(socket)) {}

  // A text frame (a binary message that is valid UTF-8 counts as one), nothing yet (read
  // timeout, or a binary message that is not UTF-8, which is dropped), or closed.
  device::PollResult poll();

  // One final, masked text frame; a write failure is Error::Transport {"websocket", ...}.
  std::expected<void, Error> send(std::string_view frame);

  // Whether the link has bytes to read now (poll would not wait out its timeout).
  bool input_waiting() const { return socket_.stream().input_waiting(); }

  net::ws::WebSocket& socket() { return socket_; }

 private:
  net::ws::WebSocket socket_;
};

static_assert(device::RelayChannel<WsRelayChannel>);

// Opens the relay WebSocket with the relay token header and lowers its read timeout.
std::expected<WsRelayChannel, Error> connect_relay(const net::HttpClient& client, const RelayConnectInfo& info);

}  // namespace kf_core::assistant::transport
