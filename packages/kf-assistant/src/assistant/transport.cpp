/*
 * Turns an API base address and an access token into a live relay link. A POST trades the access
 * token for a connect token and a socket path, the path is joined to the base as a WebSocket
 * address, and the socket is opened with the connect token in a header. The resulting channel
 * reads without blocking and queues its output, so its owner has to keep calling poll and flush.
 * Failures come back as Error values, except in poll, which folds them into its result.
 */
#include "kf_core/assistant/transport.hpp"

#include <fmt/format.h>

#include "kf_core/util/json.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::transport {

namespace {

using Json = nlohmann::json;

// The result is a view into the caller's text, so it must not outlive it. Text made only of
// slashes comes back empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value of a member when it is a JSON string.
const std::string* string_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  // Points into the given JSON value, so it is good only while that value lives unchanged.
  return &it->get_ref<const std::string&>();
}

// Parsing is told not to throw, so an HTML or empty body just yields the fallback, such as "HTTP
// 502". A string "error" wins over "message".
std::string refusal_message(const std::string& body, std::uint16_t status) {
  const Json value = Json::parse(body, nullptr, false);
  if (!value.is_discarded()) {
    if (const auto* text = string_member(value, "error")) return *text;
    if (const auto* text = string_member(value, "message")) return *text;
  }
  return fmt::format("HTTP {}", status);
}

}  // namespace

std::string token_url(std::string_view api_base) {
  return std::string(without_trailing_slashes(api_base)) + std::string(kTokenPath);
}

std::string relay_ws_url(std::string_view api_base, std::string_view ws_path) {
  const std::string_view base = without_trailing_slashes(api_base);
  std::string out;
  if (starts_with(base, "https://")) {
    out = "wss://" + std::string(base.substr(8));
  } else if (starts_with(base, "http://")) {
    out = "ws://" + std::string(base.substr(7));
  } else {
    out = std::string(base);
  }
  out = std::string(without_trailing_slashes(out));
  if (!starts_with(ws_path, "/")) out += '/';
  out += ws_path;
  return out;
}

std::expected<RelayConnectInfo, Error> mint_connect_token(const net::HttpClient& client, std::string_view api_base,
                                                          std::string_view access_token, std::string_view device_id) {
  const std::string url = token_url(api_base);

  net::http::Request request;
  request.method = net::http::Method::Post;
  request.header("Authorization", fmt::format("Bearer {}", access_token));
  request.json_body(Json{{"deviceId", device_id}});
  auto response = client.request(url, std::move(request));
  if (!response) return std::unexpected(response.error());

  // A redirect status that reaches this point counts as a refusal too.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(Error::Api{url, refusal_message(response->body, response->status), response->status});
  }

  const Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::unexpected(Error::InvalidResponse{url, "agent-relay token response was not JSON"});
  const Json* record = &body;
  if (body.is_object()) {
    // The fields may sit at the top level or under "data". Once "data" is an object only it is
    // searched, even if the top level has a token.
    if (const auto data = body.find("data"); data != body.end() && data->is_object()) record = &*data;
  }

  const auto* token = string_member(*record, "token");
  if (token == nullptr || token->empty()) {
    return std::unexpected(Error::InvalidResponse{url, "agent-relay token response missing 'token'"});
  }
  const auto* ws_path = string_member(*record, "ws_path");
  if (ws_path == nullptr || ws_path->empty()) {
    return std::unexpected(Error::InvalidResponse{url, "agent-relay token response missing 'ws_path'"});
  }
  return RelayConnectInfo{*token, relay_ws_url(api_base, *ws_path)};
}

std::expected<WsRelayChannel, Error> connect_relay(const net::HttpClient& client, const RelayConnectInfo& info) {
  auto socket = client.connect_websocket(info.ws_url, {{std::string(kRelayTokenHeader), info.token}});
  if (!socket) return std::unexpected(socket.error());
  if (auto set = socket->stream().set_read_timeout(kRelayReadTimeout); !set) {
    return std::unexpected(Error::transport("agent-relay", set.error()));
  }
  if (auto set = socket->stream().set_nonblocking(); !set) return std::unexpected(Error::transport("agent-relay", set.error()));
  socket->buffer_output();
  socket->set_message_cap(protocol::kMaxIncomingFrameBytes);
  return WsRelayChannel(std::move(*socket), client.ws_timeout);
}

// A timeout means nothing has arrived yet, while other read errors end the link.
device::PollResult WsRelayChannel::poll() {
  using device::PollResult;
  auto message = socket_.read_message();
  if (!message) {
    const auto* transport = message.error().get<Error::Transport>();
    if (transport != nullptr && transport->source.is_timeout()) return PollResult{PollResult::Nothing{}};
    return PollResult{PollResult::Closed{}};
  }
  if (auto* text = std::get_if<net::ws::WsMessage::Text>(&message->value)) {
    return PollResult{PollResult::Frame{std::move(text->text)}};
  }
  if (const auto* binary = message->get<net::ws::WsMessage::Binary>()) {
    std::string bytes(binary->bytes.begin(), binary->bytes.end());
    // Binary messages are accepted as text if they are valid UTF-8. Others are dropped with the
    // link kept open, so Nothing does not prove that no further message is waiting.
    if (!util::is_valid_utf8(bytes)) return PollResult{PollResult::Nothing{}};
    return PollResult{PollResult::Frame{std::move(bytes)}};
  }
  return PollResult{PollResult::Closed{}};
}

// Success means the frame was queued, not that it was delivered: what the socket does not take now
// waits for a later flush.
std::expected<void, Error> WsRelayChannel::send(std::string_view frame) {
  if (auto queued = socket_.queue_frame(net::ws::Opcode::Text, frame); !queued) {
    return std::unexpected(Error::transport("websocket", queued.error()));
  }
  return flush();
}

std::expected<void, Error> WsRelayChannel::flush() {
  // Measured after send has queued its frame, so new output cannot mask progress: with 3000
  // waiting and 500 added, a drop from 3500 to 3100 still counts.
  const std::size_t before = socket_.output_pending();
  if (auto written = socket_.flush_output(); !written) return std::unexpected(Error::transport("websocket", written.error()));
  const std::size_t after = socket_.output_pending();
  if (after == 0) {
    last_progress_.reset();
    return {};
  }
  // The deadline counts from the last byte written, not from when the frame began to wait.
  const auto now = std::chrono::steady_clock::now();
  // The clock starts at the first flush that leaves output behind and restarts whenever the amount
  // shrinks. It is checked only here, so a stalled link is noticed only if flush keeps being
  // called.
  if (!last_progress_ || after < before) last_progress_ = now;
  if (now - *last_progress_ >= write_deadline_) {
    return std::unexpected(Error::transport(
        "websocket", error::IoError::custom(error::IoError::Kind::TimedOut, "no output was taken for the write timeout")));
  }
  return {};
}

}  // namespace kf_core::assistant::transport
