#include "assistant/frame_text.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace kf_core::assistant::detail {

namespace {

// Written text kept in pieces of at most kPieceBytes; the first piece grows as a string
// does, so a small frame is one piece and is handed over without a copy.
class PiecewiseText final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char c) override {
    if (!pieces_.empty() && pieces_.back().size() < kPieceBytes) {
      pieces_.back().push_back(c);
      ++total_;
      return;
    }
    write_characters(&c, 1);
  }

  void write_characters(const char* s, std::size_t length) override {
    while (length > 0) {
      if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
        pieces_.emplace_back();
        if (pieces_.size() > 1) pieces_.back().reserve(kPieceBytes);
      }
      std::string& piece = pieces_.back();
      const std::size_t n = std::min(length, kPieceBytes - piece.size());
      piece.append(s, n);
      s += n;
      length -= n;
      total_ += n;
    }
  }

  // The whole text; each piece is let go as soon as it is copied.
  std::string take() {
    if (pieces_.empty()) return {};
    if (pieces_.size() == 1) return std::move(pieces_.front());
    std::string out;
    out.reserve(total_);
    for (std::string& piece : pieces_) {
      out += piece;
      std::string().swap(piece);
    }
    return out;
  }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  std::vector<std::string> pieces_;
  std::size_t total_ = 0;
};

}  // namespace

std::string frame_text(const nlohmann::json& value) {
  auto text = std::make_shared<PiecewiseText>();
  // As util::json::dump writes: compact, UTF-8 kept as it is, invalid UTF-8 replaced.
  nlohmann::detail::serializer<nlohmann::json> writer(text, ' ', nlohmann::detail::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return text->take();
}

}  // namespace kf_core::assistant::detail
