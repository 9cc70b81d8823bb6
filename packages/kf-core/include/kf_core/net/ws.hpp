#pragma once
// The WebSocket client (RFC 6455): frame writer, message reader and close. Text and
// binary data messages, pings, pongs and close frames; no subprotocols, no extensions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kf_core/error.hpp"
#include "kf_core/net/conn.hpp"

namespace kf_core::net {

// The Sec-WebSocket-Accept value a server must answer for a key: Base64 of the SHA-1 of
// the key followed by "258EAFA5-E914-47DA-95CA-C5AB0DC85B11".
std::string expected_accept(std::string_view key);

}  // namespace kf_core::net

namespace kf_core::net::ws {

using error::Error;
using error::IoError;

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct WsMessage {
  struct Text {
    std::string text;  // valid UTF-8
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Binary {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Close {
    std::optional<std::uint16_t> code;
    std::string reason;  // invalid UTF-8 replaced by U+FFFD
    friend bool operator==(const Close&, const Close&) = default;
  };
  std::variant<Text, Binary, Close> value;

  template <class V> const V* get() const { return std::get_if<V>(&value); }
  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// One final, masked frame with a fresh key and the shortest length form. A failure of
// the random source is an I/O error too: no frame goes out with a predictable mask.
std::expected<void, IoError> write_frame(conn::Stream& stream, Opcode opcode, std::span<const std::uint8_t> payload);
std::expected<void, IoError> write_frame(conn::Stream& stream, Opcode opcode, std::string_view payload);

// A complete data message: text must be valid UTF-8 ("websocket text frame was not
// valid UTF-8"); binary is returned unchanged.
std::expected<WsMessage, Error> decode_data(bool is_text, std::string payload);

// What a read that timed out leaves for the next one: the frame being received and the
// fragmented message being joined. Only the WebSocket reader touches it.
struct ReceiveState {
  // frame
  std::uint8_t header[10] = {};
  std::size_t header_have = 0;
  bool header_done = false;
  bool fin = false;
  std::uint8_t opcode = 0;
  std::uint64_t length = 0;
  std::string payload;
  std::size_t payload_have = 0;
  bool discard = false;  // the payload is read and thrown away (a message over the message cap)
  // message
  bool in_message = false;
  bool skipping = false;  // the message in progress went over the message cap: it is dropped
  bool message_text = false;
  std::string message;
};

class WebSocket {
 public:
  WebSocket(conn::Stream stream, std::size_t frame_cap) : stream_(std::move(stream)), frame_cap_(frame_cap) {}
  WebSocket(WebSocket&&) noexcept = default;
  WebSocket& operator=(WebSocket&&) noexcept = default;

  // Blocks until a data message is complete, answering pings and skipping pongs on the
  // way. A close frame is answered once and returned as WsMessage::Close. A read that
  // times out returns Error::Transport {"websocket", timeout} and keeps everything
  // received so far; the next call goes on from there.
  std::expected<WsMessage, Error> read_message();

  // Sends a close frame (code and reason, or an empty payload without a code) unless one
  // was sent already. Does not wait for the answer and does not close the socket.
  std::expected<void, Error> close(std::optional<std::uint16_t> code, std::string_view reason);

  // One text or binary message as one frame; failures are Error::Transport {"websocket", ...}.
  std::expected<void, Error> send_text(std::string_view text);
  std::expected<void, Error> send_binary(std::span<const std::uint8_t> bytes);

  // Data messages longer than this are read past and dropped, fragment by fragment as
  // they arrive, instead of being joined: for a user that drops them anyway. Unlimited
  // unless set.
  void set_message_cap(std::size_t bytes) { message_cap_ = bytes; }

  // Buffered writing, for a user that waits on the socket itself (a non-blocking one):
  // frames go to an outbox that flush_output() writes as far as the socket takes them, so
  // a partly written frame waits there while the user goes on reading. From then on the
  // pongs and the answer to a close go through the outbox too, behind any frame begun,
  // never into the middle of one.
  void buffer_output() { buffered_ = true; }
  // Queues one final, masked frame. Past kMaxOutputBacklog bytes already waiting a data
  // frame fails (a peer that stopped reading while it keeps sending); control frames
  // are always queued.
  std::expected<void, IoError> queue_frame(Opcode opcode, std::span<const std::uint8_t> payload);
  std::expected<void, IoError> queue_frame(Opcode opcode, std::string_view payload);
  // Writes what the outbox holds until it is empty or the socket takes no more for now
  // (that is no error); other write failures are returned.
  std::expected<void, IoError> flush_output();
  std::size_t output_pending() const { return outbox_.size() - outbox_sent_; }
  static constexpr std::size_t kMaxOutputBacklog = 1'048'576;

  [[nodiscard]] bool close_sent() const { return closed_; }
  std::size_t frame_cap() const { return frame_cap_; }
  conn::Stream& stream() { return stream_; }
  const conn::Stream& stream() const { return stream_; }

 private:
  conn::Stream stream_;
  std::size_t frame_cap_;
  std::size_t message_cap_ = static_cast<std::size_t>(-1);
  bool closed_ = false;
  bool buffered_ = false;
  std::string outbox_;  // masked frames; the first outbox_sent_ bytes are written
  std::size_t outbox_sent_ = 0;
  ReceiveState receive_;
};

}  // namespace kf_core::net::ws
