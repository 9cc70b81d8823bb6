/*
 * Sends and receives WebSocket messages as a client, masking each outgoing frame with a fresh
 * random key. Frames leave in one of two ways: write_frame puts a frame straight on the stream,
 * while queue_frame appends it to an outbox that flush_output drains as far as the socket allows.
 * Reading goes through receive_message, which calls back through StreamFrameIo for bytes and for
 * its pong and close answers. Those answers use the outbox when the socket is buffered.
 */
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

// The key is hashed as the text sent in the handshake, not decoded first. The 20-byte digest gives
// 28 characters of base64.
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
  StreamFrameIo(WebSocket& ws, bool buffered) : ws_(ws), buffered_(buffered) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return ws_.stream().read(buf); }
  std::expected<void, IoError> send_pong(std::span<const std::uint8_t> payload) override {
    // In buffered mode the pong joins the end of the outbox. Written directly it could land in the
    // middle of a frame that is only partly sent.
    if (!buffered_) return write_frame(ws_.stream(), Opcode::Pong, payload);
    if (auto q = ws_.queue_frame(Opcode::Pong, payload); !q) return q;
    return ws_.flush_output();
  }
  void send_close(std::uint16_t code) override {
    (void)ws_.close(code, "");
    if (buffered_) (void)ws_.flush_output();
  }

 private:
  WebSocket& ws_;
  bool buffered_;
};

}  // namespace

namespace {

// FIN, the opcode, MASK with the shortest length form, then the key.
template <class Bytes>
void append_header(Bytes& buf, Opcode opcode, std::size_t n, const std::uint8_t key[4]) {
  using Byte = typename Bytes::value_type;
  buf.push_back(static_cast<Byte>(0x80 | static_cast<std::uint8_t>(opcode)));
  // Lengths up to 125 fit the second byte, and 126 and 127 there announce a longer field in
  // network byte order. A length of 300 gives FE 01 2C: the mask bit with 126, then 0x012C.
  if (n <= 125) {
    buf.push_back(static_cast<Byte>(0x80 | n));
  } else if (n <= 0xFFFF) {
    buf.push_back(static_cast<Byte>(0x80 | 126));
    buf.push_back(static_cast<Byte>(n >> 8));
    buf.push_back(static_cast<Byte>(n));
  } else {
    buf.push_back(static_cast<Byte>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) buf.push_back(static_cast<Byte>(static_cast<std::uint64_t>(n) >> shift));
  }
  buf.insert(buf.end(), key, key + 4);
}

}  // namespace

std::expected<void, IoError> write_frame(conn::Stream& stream, Opcode opcode, std::span<const std::uint8_t> payload) {
  std::uint8_t key[4];
  if (RAND_bytes(key, sizeof key) != 1) return std::unexpected(IoError::custom(Kind::Other, "random source failed"));

  const std::size_t n = payload.size();
  std::vector<std::uint8_t> buf;
  // The largest header has 14 bytes: 2 fixed, 8 of length and 4 of key.
  buf.reserve(14 + std::min(n, kWriteChunk));
  append_header(buf, opcode, n, key);

  std::size_t done = 0;
  // The body runs at least once, so a frame with an empty payload still sends its header.
  do {
    const std::size_t take = std::min(n - done, kWriteChunk);
    const std::size_t at = buf.size();
    buf.insert(buf.end(), payload.begin() + static_cast<std::ptrdiff_t>(done),
               payload.begin() + static_cast<std::ptrdiff_t>(done + take));
    // Masks the copy, since the caller's bytes are read-only. The offset continues the key where
    // the last piece stopped, so the pieces read as one masked payload.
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
    // Checked on the joined message and not per fragment, because a fragment may end in the middle
    // of a character.
    if (!util::is_valid_utf8(payload)) return std::unexpected(Error::msg("websocket text frame was not valid UTF-8"));
    return WsMessage{WsMessage::Text{std::move(payload)}};
  }
  return WsMessage{WsMessage::Binary{std::vector<std::uint8_t>(payload.begin(), payload.end())}};
}

std::expected<WsMessage, Error> WebSocket::read_message() {
  // The adapter is made anew for each call and keeps no progress. That lives in receive_, so after
  // a timeout the next call continues inside the same frame.
  StreamFrameIo io(*this, buffered_);
  return detail::receive_message(receive_, io, frame_cap_, message_cap_);
}

std::expected<void, IoError> WebSocket::queue_frame(Opcode opcode, std::span<const std::uint8_t> payload) {
  // Control frames (a pong, the close) are small and come only as the peer sends: a slow
  // peer that pings while a large frame waits for it is answered, not cut off.
  const bool control = static_cast<std::uint8_t>(opcode) >= 8;
  // Compares what already waits, without this frame. A large frame is thus accepted on a small
  // backlog, and the next data frame is refused until enough has been sent.
  if (!control && output_pending() > kMaxOutputBacklog) {
    return std::unexpected(IoError::custom(Kind::Other, "the peer does not read: output backlog over 1 MiB"));
  }
  std::uint8_t key[4];
  // The key is drawn before the outbox is touched, so a failure here leaves the queued bytes as
  // they were.
  if (RAND_bytes(key, sizeof key) != 1) return std::unexpected(IoError::custom(Kind::Other, "random source failed"));
  // Dropping the sent prefix keeps the buffer from growing with old data. outbox_sent_ must return
  // to 0 with it, as it is an index into the same string.
  if (outbox_sent_ > 0) {
    outbox_.erase(0, outbox_sent_);
    outbox_sent_ = 0;
  }
  outbox_.reserve(outbox_.size() + 14 + payload.size());
  append_header(outbox_, opcode, payload.size(), key);
  const std::size_t at = outbox_.size();
  outbox_.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  // Masks only the new payload: its header stays plain, and earlier frames were masked when they
  // were queued.
  detail::apply_mask(std::span(reinterpret_cast<std::uint8_t*>(outbox_.data()) + at, payload.size()), key);
  return {};
}

std::expected<void, IoError> WebSocket::queue_frame(Opcode opcode, std::string_view payload) {
  return queue_frame(opcode, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// Success does not mean that everything went out. After a timeout the rest stays queued, and the
// caller has to flush again once the socket can take more.
std::expected<void, IoError> WebSocket::flush_output() {
  while (outbox_sent_ < outbox_.size()) {
    auto n = stream_.write(std::span(reinterpret_cast<const std::uint8_t*>(outbox_.data()) + outbox_sent_,
                                     outbox_.size() - outbox_sent_));
    if (!n) {
      if (n.error().kind() == Kind::Interrupted) continue;
      if (n.error().is_timeout()) return {};  // the socket is full: the rest waits
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(IoError::custom(Kind::WriteZero, "failed to write whole buffer"));
    // Progress is recorded after each write, so a later flush resumes at the first unsent byte
    // even within a frame.
    outbox_sent_ += *n;
  }
  // Empty: a large frame's buffer is given back rather than kept for the next one.
  outbox_sent_ = 0;
  outbox_.clear();
  // clear() alone would keep the capacity, so a new string replaces the large one.
  if (outbox_.capacity() > kWriteChunk) outbox_ = std::string();
  return {};
}

std::expected<void, Error> WebSocket::close(std::optional<std::uint16_t> code, std::string_view reason) {
  if (closed_) return {};
  closed_ = true;  // set first: a failed write is not repeated
  std::string payload;
  // The code goes first in network byte order: 1002 becomes 03 EA. Without a code the payload is
  // empty and the reason is left out, since a close body must start with a code.
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xFF));
    payload.append(reason);
  }
  // Here the frame is only queued; it leaves with the next flush_output.
  if (buffered_) {
    if (auto q = queue_frame(Opcode::Close, payload); !q) return std::unexpected(Error::transport("websocket", q.error()));
    return {};
  }
  if (auto w = write_frame(stream_, Opcode::Close, payload); !w) return std::unexpected(Error::transport("websocket", w.error()));
  return {};
}

std::expected<void, Error> WebSocket::send_text(std::string_view text) {
  if (auto w = write_frame(stream_, Opcode::Text, text); !w) return std::unexpected(Error::transport("websocket", w.error()));
  return {};
}

std::expected<void, Error> WebSocket::send_binary(std::span<const std::uint8_t> bytes) {
  // Returns once the entire frame is written and flushed, or with the first error.
  if (auto w = write_frame(stream_, Opcode::Binary, bytes); !w) return std::unexpected(Error::transport("websocket", w.error()));
  return {};
}

}  // namespace kf_core::net::ws
