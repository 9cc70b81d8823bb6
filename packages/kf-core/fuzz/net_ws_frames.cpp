// Fuzz target: the WebSocket message reader. The input is fed in pieces; a second pass
// injects read timeouts between pieces, and must yield exactly the same messages,
// pongs, close answers and final error as the first: a timeout loses nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../src/net/ws_receiver.hpp"

namespace {

namespace ws = kf_core::net::ws;
using kf_core::error::IoError;

class MemoryIo final : public ws::detail::FrameIo {
 public:
  MemoryIo(std::string_view input, std::size_t piece, bool timeouts) : input_(input), piece_(piece), timeouts_(timeouts) {}

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
    // With timeouts on, failures and successful reads alternate once the first piece is out: the
    // flag lets the read after a timeout through, so the input still advances.
    if (timeouts_ && !timed_out_ && pos_ > 0) {
      timed_out_ = true;
      return std::unexpected(IoError::custom(IoError::Kind::WouldBlock, "Resource temporarily unavailable"));
    }
    timed_out_ = false;
    // Once the input is used up this gives 0, the end of the stream.
    const std::size_t n = std::min({buf.size(), piece_, input_.size() - pos_});
    std::copy_n(input_.data() + pos_, n, reinterpret_cast<char*>(buf.data()));
    pos_ += n;
    return n;
  }
  std::expected<void, IoError> send_pong(std::span<const std::uint8_t> payload) override {
    log += "pong:" + std::string(reinterpret_cast<const char*>(payload.data()), payload.size()) + "\n";
    return {};
  }
  void send_close(std::uint16_t code) override { log += "close:" + std::to_string(code) + "\n"; }

  std::string log;

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t piece_;
  bool timeouts_;
  bool timed_out_ = false;
};

// A close without a code prints as 0, the same as an explicit 0.
std::string describe(const ws::WsMessage& m) {
  if (const auto* t = m.get<ws::WsMessage::Text>()) return "text:" + t->text;
  if (const auto* b = m.get<ws::WsMessage::Binary>()) return "binary:" + std::string(b->bytes.begin(), b->bytes.end());
  const auto* c = m.get<ws::WsMessage::Close>();
  return "closed:" + std::to_string(c->code.value_or(0)) + ":" + c->reason;
}

std::string run(std::string_view input, std::size_t piece, std::size_t cap, bool timeouts) {
  MemoryIo io(input, piece, timeouts);
  // Kept across calls, so a message cut off by a timeout can resume.
  ws::ReceiveState state;
  std::string out;
  for (int i = 0; i < 100000; ++i) {
    auto m = ws::detail::receive_message(state, io, cap);
    if (m) {
      out += describe(*m) + "\n";
      continue;
    }
    // Left out of the text, since only one of the two passes has timeouts.
    if (m.error().is_timeout()) continue;
    out += "error:" + m.error().message() + "\n";
    break;
  }
  // Answers follow all messages, so their order relative to messages is not compared.
  return out + io.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  // From 1 to 16321 in steps of 64: a byte of 2 gives 129.
  const std::size_t cap = 1 + static_cast<std::size_t>(data[1]) * 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (run(input, piece, cap, false) != run(input, piece, cap, true)) std::abort();
  return 0;
}
