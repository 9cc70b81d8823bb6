#include "net/ws_receiver.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

#include "kf_core/util/utf8.hpp"

namespace kf_core::net::ws::detail {

namespace {

using Kind = IoError::Kind;

constexpr std::size_t kPayloadStep = 64 * 1024;
constexpr std::uint64_t kMaxControlPayload = 125;
// The close code of a connection failed for breaking the protocol.
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint8_t kReservedBits = 0x70;

Error websocket_error(IoError source) { return Error::transport("websocket", std::move(source)); }

// Reads until `have` reaches `need`, into `buf`. Leaves `have` where it got to on failure.
std::expected<void, Error> fill(FrameIo& io, std::uint8_t* buf, std::size_t& have, std::size_t need) {
  while (have < need) {
    auto n = io.read(std::span(buf + have, need - have));
    if (!n) {
      if (n.error().kind() == Kind::Interrupted) continue;
      return std::unexpected(websocket_error(n.error()));
    }
    if (*n == 0) return std::unexpected(websocket_error(IoError::custom(Kind::UnexpectedEof, "failed to fill whole buffer")));
    have += *n;
  }
  return {};
}

void reset_frame(ReceiveState& s) {
  s.header_have = 0;
  s.header_done = false;
  s.discard = false;
  s.payload.clear();
  s.payload_have = 0;
}

void reset_all(ReceiveState& s) {
  reset_frame(s);
  s.payload.shrink_to_fit();
  s.in_message = false;
  s.skipping = false;
  s.message.clear();
  s.message.shrink_to_fit();
}

// Header of the next frame: two bytes, the extended length, the cap checks.
std::expected<void, Error> read_header(ReceiveState& s, FrameIo& io, std::size_t cap, std::size_t message_cap) {
  if (auto r = fill(io, s.header, s.header_have, 2); !r) return r;
  // No extension was negotiated, a server never masks, and a control frame is never
  // fragmented: a frame that breaks one of these fails the connection with 1002.
  const auto protocol_error = [&](std::string_view text) {
    io.send_close(kProtocolError);
    return std::unexpected(Error::msg(std::string(text)));
  };
  if ((s.header[0] & kReservedBits) != 0) return protocol_error("websocket frame with reserved bits set");
  if ((s.header[1] & 0x80) != 0) return protocol_error("websocket frame from the server was masked");
  if ((s.header[0] & 0x08) != 0 && (s.header[0] & 0x80) == 0) return protocol_error("websocket control frame was fragmented");
  const std::uint8_t len7 = s.header[1] & 0x7F;
  const std::size_t ext = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
  if (auto r = fill(io, s.header, s.header_have, 2 + ext); !r) return r;

  std::uint64_t length = len7;
  if (ext > 0) {
    length = 0;
    for (std::size_t i = 0; i < ext; ++i) length = (length << 8) | s.header[2 + i];
  }
  // Before any payload memory is taken.
  if (length > cap) return std::unexpected(Error::msg(fmt::format("websocket frame of {} bytes exceeds cap {}", length, cap)));
  const std::uint8_t opcode = s.header[0] & 0x0F;
  // Close, ping and pong carry at most 125 bytes; a longer one would be echoed as an
  // invalid frame of our own, so the connection fails here instead.
  if (opcode >= 8 && length > kMaxControlPayload) {
    return std::unexpected(
        Error::msg(fmt::format("websocket control frame of {} bytes exceeds {}", length, kMaxControlPayload)));
  }
  // A data frame that takes its message past the message cap is not kept: the message
  // is dropped, and its later fragments with it.
  if (opcode == 1 || opcode == 2) {
    s.discard = length > message_cap;
  } else if (opcode == 0 && s.in_message) {
    s.discard = s.skipping || length > message_cap - std::min<std::size_t>(s.message.size(), message_cap);
  }
  if (opcode == 0 && s.in_message && !s.discard && length > cap - s.message.size()) {
    return std::unexpected(
        Error::msg(fmt::format("websocket message of {} bytes exceeds cap {}", s.message.size() + length, cap)));
  }

  s.fin = (s.header[0] & 0x80) != 0;
  s.opcode = opcode;
  s.length = length;
  s.header_done = true;
  s.payload.clear();
  s.payload_have = 0;
  return {};
}

// The payload, grown step by step so that an announced length costs memory only as its
// bytes arrive.
std::expected<void, Error> read_payload(ReceiveState& s, FrameIo& io) {
  const auto length = static_cast<std::size_t>(s.length);
  if (s.discard) {
    std::uint8_t sink[16384];
    while (s.payload_have < length) {
      std::size_t have = 0;
      auto r = fill(io, sink, have, std::min(sizeof sink, length - s.payload_have));
      s.payload_have += have;
      if (!r) return r;
    }
    return {};
  }
  while (s.payload_have < length) {
    if (s.payload.size() == s.payload_have)
      s.payload.resize(std::min(length, std::max(s.payload_have * 2, s.payload_have + kPayloadStep)));
    auto* buf = reinterpret_cast<std::uint8_t*>(s.payload.data());
    std::size_t have = s.payload_have;
    auto r = fill(io, buf, have, std::min(s.payload.size(), length));
    // fill stops at the first failure, but reads in between count
    s.payload_have = have;
    if (!r) return r;
  }
  s.payload.resize(length);
  return {};
}

}  // namespace

void apply_mask(std::span<std::uint8_t> bytes, const std::uint8_t key[4], std::size_t offset) {
  std::uint8_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = key[(offset + static_cast<std::size_t>(i)) % 4];
  std::uint64_t word_key;
  std::uint8_t kk[8] = {k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3]};
  std::memcpy(&word_key, kk, 8);
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    w ^= word_key;
    std::memcpy(bytes.data() + i, &w, 8);
  }
  for (; i < bytes.size(); ++i) bytes[i] ^= k[i % 4];
}

std::uint16_t close_answer_code(std::optional<std::uint16_t> received) {
  if (!received) return 1000;
  const std::uint16_t c = *received;
  const bool sendable = (c >= 1000 && c <= 1003) || (c >= 1007 && c <= 1014) || (c >= 3000 && c <= 4999);
  return sendable ? c : 1000;
}

std::expected<WsMessage, Error> receive_message(ReceiveState& s, FrameIo& io, std::size_t cap,
                                                std::size_t message_cap) {
  for (;;) {
    if (!s.header_done) {
      if (auto r = read_header(s, io, cap, message_cap); !r) {
        if (!r.error().is_timeout()) reset_all(s);
        return std::unexpected(r.error());
      }
    }
    if (auto r = read_payload(s, io); !r) {
      if (!r.error().is_timeout()) reset_all(s);
      return std::unexpected(r.error());
    }

    const bool fin = s.fin;
    const std::uint8_t opcode = s.opcode;
    const bool discarded = s.discard;
    std::string payload = std::move(s.payload);
    reset_frame(s);

    if (discarded) {
      // Past the message cap: the message is dropped, what was joined of it goes, and its
      // further fragments are skipped up to its last. A whole message alone is just dropped.
      if (opcode == 0 && !s.in_message) return std::unexpected(Error::msg("websocket continuation without start frame"));
      if (opcode != 0 && fin) continue;
      s.message = std::string();
      s.in_message = !fin;
      s.skipping = !fin;
      continue;
    }

    switch (opcode) {
      case 0:
        if (!s.in_message) return std::unexpected(Error::msg("websocket continuation without start frame"));
        s.message += payload;
        if (fin) {
          s.in_message = false;
          std::string joined = std::move(s.message);
          s.message = std::string();
          return decode_data(s.message_text, std::move(joined));
        }
        break;
      case 1:
      case 2:
        if (fin) return decode_data(opcode == 1, std::move(payload));
        s.skipping = false;  // a new message ends any earlier one, dropped or not
        s.in_message = true;
        s.message_text = opcode == 1;
        s.message = std::move(payload);
        break;
      case 8: {
        std::optional<std::uint16_t> code;
        std::string reason;
        if (payload.size() >= 2) {
          code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                            static_cast<unsigned char>(payload[1]));
          reason = util::to_valid_utf8(std::string_view(payload).substr(2));
        }
        io.send_close(close_answer_code(code));
        return WsMessage{WsMessage::Close{code, std::move(reason)}};
      }
      case 9:
        if (auto p = io.send_pong(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())); !p)
          return std::unexpected(websocket_error(p.error()));
        break;
      case 10:
        break;
      default:
        return std::unexpected(Error::msg(fmt::format("unknown websocket opcode 0x{:x}", opcode)));
    }
  }
}

}  // namespace kf_core::net::ws::detail
