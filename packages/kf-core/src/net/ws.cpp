#include "kf_core/net/ws.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/rand.h>

#include "kf_core/net/sha1.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/utf8.hpp"
#include "net/ws_receiver.hpp"

namespace kf_core::net {

std::string expected_accept(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const auto digest = util::sha1(input);
  return util::base64_encode(std::span<const std::uint8_t>(digest));
}

}  // namespace kf_core::net

namespace kf_core::net::ws {

namespace {

using Kind = IoError::Kind;

// Masked payload goes out in pieces of this size, the first one together with the header.
constexpr std::size_t kWriteChunk = 64 * 1024;

class StreamFrameIo final : public detail::FrameIo {
 public:
  explicit StreamFrameIo(WebSocket& ws) : ws_(ws) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return ws_.stream().read(buf); }
  std::expected<void, IoError> send_pong(std::span<const std::uint8_t> payload) override {
    return write_frame(ws_.stream(), Opcode::Pong, payload);
  }
  void answer_close(std::uint16_t code) override { (void)ws_.close(code, ""); }

 private:
  WebSocket& ws_;
};

}  // namespace

std::expected<void, IoError> write_frame(conn::Stream& stream, Opcode opcode, std::span<const std::uint8_t> payload) {
  std::uint8_t key[4];
  if (RAND_bytes(key, sizeof key) != 1) return std::unexpected(IoError::custom(Kind::Other, "random source failed"));

  const std::size_t n = payload.size();
  std::vector<std::uint8_t> buf;
  buf.reserve(14 + std::min(n, kWriteChunk));
  buf.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
  if (n <= 125) {
    buf.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    buf.push_back(0x80 | 126);
    buf.push_back(static_cast<std::uint8_t>(n >> 8));
    buf.push_back(static_cast<std::uint8_t>(n));
  } else {
    buf.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) buf.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> shift));
  }
  buf.insert(buf.end(), key, key + 4);

  std::size_t done = 0;
  do {
    const std::size_t take = std::min(n - done, kWriteChunk);
    const std::size_t at = buf.size();
    buf.insert(buf.end(), payload.begin() + static_cast<std::ptrdiff_t>(done),
               payload.begin() + static_cast<std::ptrdiff_t>(done + take));
    detail::apply_mask(std::span(buf.data() + at, take), key, done);
    if (auto w = stream.write_all(buf); !w) return w;
    buf.clear();
    done += take;
  } while (done < n);
  return stream.flush();
}

std::expected<void, IoError> write_frame(conn::Stream& stream, Opcode opcode, std::string_view payload) {
  return write_frame(stream, opcode, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

std::expected<WsMessage, Error> decode_data(bool is_text, std::string payload) {
  if (is_text) {
    if (!util::is_valid_utf8(payload)) return std::unexpected(Error::msg("websocket text frame was not valid UTF-8"));
    return WsMessage{WsMessage::Text{std::move(payload)}};
  }
  return WsMessage{WsMessage::Binary{std::vector<std::uint8_t>(payload.begin(), payload.end())}};
}

std::expected<WsMessage, Error> WebSocket::read_message() {
  StreamFrameIo io(*this);
  return detail::receive_message(receive_, io, frame_cap_);
}

std::expected<void, Error> WebSocket::close(std::optional<std::uint16_t> code, std::string_view reason) {
  if (closed_) return {};
  closed_ = true;  // set first: a failed write is not repeated
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xFF));
    payload.append(reason);
  }
  if (auto w = write_frame(stream_, Opcode::Close, payload); !w) return std::unexpected(Error::transport("websocket", w.error()));
  return {};
}

std::expected<void, Error> WebSocket::send_text(std::string_view text) {
  if (auto w = write_frame(stream_, Opcode::Text, text); !w) return std::unexpected(Error::transport("websocket", w.error()));
  return {};
}

std::expected<void, Error> WebSocket::send_binary(std::span<const std::uint8_t> bytes) {
  if (auto w = write_frame(stream_, Opcode::Binary, bytes); !w) return std::unexpected(Error::transport("websocket", w.error()));
  return {};
}

}  // namespace kf_core::net::ws
