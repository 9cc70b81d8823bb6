#pragma once
// The WebSocket message reader, apart from the socket so that it can be driven by any
// byte source (the fuzz target feeds it from memory).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "kf_core/net/ws.hpp"

namespace kf_core::net::ws::detail {

class FrameIo {
 public:
  virtual ~FrameIo() = default;
  // Like Stream::read: 0 is the end of the stream.
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) = 0;
  virtual std::expected<void, IoError> send_pong(std::span<const std::uint8_t> payload) = 0;
  // Sends a close frame with the code: the answer to a received close, or the close that
  // fails the connection on a protocol error (errors of the write are ignored).
  virtual void send_close(std::uint16_t code) = 0;
};

// Data messages longer than message_cap are read past and dropped without being joined.
std::expected<WsMessage, Error> receive_message(ReceiveState& state, FrameIo& io, std::size_t frame_cap,
                                                std::size_t message_cap = static_cast<std::size_t>(-1));

// The code a received close is answered with: the same code when it may be sent in a
// close frame (1000-1003, 1007-1014, 3000-4999), else 1000.
std::uint16_t close_answer_code(std::optional<std::uint16_t> received);

// XORs bytes with the 4-byte key, byte i with key[(offset + i) % 4].
void apply_mask(std::span<std::uint8_t> bytes, const std::uint8_t key[4], std::size_t offset = 0);

}  // namespace kf_core::net::ws::detail
