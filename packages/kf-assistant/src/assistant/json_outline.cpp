#include "assistant/json_outline.hpp"

#include <algorithm>
#include <cstring>

#include "kf_core/util/json_number.hpp"
#include "kf_core/util/json_string.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_core::assistant::detail {

namespace {

constexpr std::size_t kReservedNodes = std::size_t{1} << 20;
// Texts up to this long take room for one value in two bytes without counting.
constexpr std::size_t kUncountedBytes = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Room for every value the text could hold, so that the nodes are never moved. A text that
// opens no array or object holds one value at most. Otherwise each value but the first
// stands after a comma, a colon or an opening bracket or brace: counted over the whole text
// (strings too), that bounds them closely for the values a long line is made of, where one
// in two bytes would take room for several times as many.
std::size_t node_room(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return 1;
  const std::size_t most = std::min<std::size_t>(text.size() / 2 + 1, kReservedNodes);
  if (text.size() <= kUncountedBytes) return most;
  // Counted in blocks whose count fits a byte: a count that wide vectorises well.
  std::size_t marks = 1;
  for (std::size_t at = 0; at < text.size(); at += 255) {
    std::uint8_t block = 0;
    for (const char c : text.substr(at, 255)) {
      block += static_cast<std::uint8_t>((c == ',') | (c == ':') | (c == '[') | (c == '{'));
    }
    marks += block;
  }
  return std::min(marks, most);
}

}  // namespace

// The grammar, iteratively: `open_` holds the containers not yet closed.
class JsonOutline::Reader {
 public:
  Reader(std::string_view text, std::vector<Node>& nodes, std::size_t max_depth)
      : text_(text), nodes_(nodes), max_depth_(max_depth) {}

  Reading read() {
    if (text_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
    if (!value()) return Reading::NotJson;
    // The text ends after the value, or at a NUL byte there: nlohmann's reader takes one
    // where a token would start for the end of its input and reads nothing after it.
    if (skip_space() != text_.size() && text_[pos_] != '\0') return Reading::NotJson;
    return too_deep_ ? Reading::TooDeep : Reading::Value;
  }

  // Where the value (and the white space after it) ends.
  std::size_t end() const { return pos_; }

 private:
  struct Open {
    Index node;
    bool object;
  };

  std::size_t skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    return pos_;
  }
  bool at(char c) { return skip_space() < text_.size() && text_[pos_] == c; }

  Index add(std::size_t begin, Kind kind) {
    if (too_deep_) return kNone;
    nodes_.push_back(Node{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(pos_),
                          static_cast<std::uint32_t>(nodes_.size() + 1), kind});
    return nodes_.size() - 1;
  }

  bool string() {
    const std::size_t begin = pos_;
    const auto token = util::json::read_string_token(text_, begin);
    if (token.end == std::string_view::npos || !token.well_formed) return false;
    pos_ = token.end;
    add(begin, Kind::String);
    return true;
  }

  // A key and its colon, in an object.
  bool key() {
    if (!at('"') || !string()) return false;
    if (!at(':')) return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    const std::size_t begin = pos_;
    pos_ += word.size();
    add(begin, Kind::Literal);
    return true;
  }

  // A number as nlohmann's parser reads it.
  bool number() {
    const std::size_t length = util::json::number_token_length(text_.substr(pos_));
    if (length == 0) return false;
    const std::size_t begin = pos_;
    pos_ += length;
    add(begin, Kind::Number);
    return true;
  }

  bool open(bool object) {
    if (open_.size() >= max_depth_) too_deep_ = true;
    open_.push_back(Open{add(pos_, object ? Kind::Object : Kind::Array), object});
    ++pos_;
    return true;
  }

  void close() {
    ++pos_;
    const Index node = open_.back().node;
    open_.pop_back();
    if (node == kNone || too_deep_) return;
    nodes_[node].end = static_cast<std::uint32_t>(pos_);
    nodes_[node].after = static_cast<std::uint32_t>(nodes_.size());
  }

  bool value() {
    for (;;) {
      // A value.
      if (skip_space() == text_.size()) return false;
      const char c = text_[pos_];
      bool ok = false;
      bool opened = false;
      switch (c) {
        case '{':
        case '[':
          ok = open(c == '{');
          opened = true;
          if (at(c == '{' ? '}' : ']')) {
            close();
            opened = false;
          } else if (c == '{') {
            ok = key();
          }
          break;
        case '"': ok = string(); break;
        case 't': ok = literal("true"); break;
        case 'f': ok = literal("false"); break;
        case 'n': ok = literal("null"); break;
        default: ok = c == '-' || is_digit(c) ? number() : false; break;
      }
      if (!ok) return false;
      if (opened) continue;
      // After a value: close what ends here, then on to the next member or element.
      for (;;) {
        if (open_.empty()) return true;
        if (skip_space() == text_.size()) return false;
        const bool object = open_.back().object;
        if (text_[pos_] == ',') {
          ++pos_;
          if (object && !key()) return false;
          break;
        }
        if (text_[pos_] != (object ? '}' : ']')) return false;
        close();
      }
    }
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  bool too_deep_ = false;
};

JsonOutline JsonOutline::read(std::string_view text, std::size_t max_depth) {
  JsonOutline outline;
  outline.text_ = text;
  if (text.size() >= kMaxBytes) return outline;
  outline.nodes_.reserve(node_room(text));
  Reader reader(text, outline.nodes_, max_depth);
  outline.reading_ = reader.read();
  // Outside its strings a JSON text is ASCII; inside them its bytes must be UTF-8.
  if (outline.reading_ != Reading::NotJson && !util::is_valid_utf8(text.substr(0, reader.end()))) {
    outline.reading_ = Reading::NotJson;
  }
  if (outline.reading_ != Reading::Value) outline.nodes_.clear();
  return outline;
}

JsonOutline::Index JsonOutline::member(Index v, std::string_view key) const {
  if (!is(v, Kind::Object)) return kNone;
  Index found = kNone;
  for (Index k = v + 1; k < nodes_[v].after; k = nodes_[k + 1].after) {
    if (text_is(k, key)) found = k + 1;
  }
  return found;
}

JsonOutline::Index JsonOutline::first_element(Index array) const {
  return array + 1 < nodes_[array].after ? array + 1 : kNone;
}

JsonOutline::Index JsonOutline::next_element(Index array, Index element) const {
  const Index next = nodes_[element].after;
  return next < nodes_[array].after ? next : kNone;
}

std::string JsonOutline::text(Index string) const {
  std::string out;
  out.reserve(nodes_[string].end - nodes_[string].begin - 2);  // never longer than written
  util::json::read_string_token(text_, nodes_[string].begin, &out);
  return out;
}

bool JsonOutline::text_is(Index string, std::string_view expected) const {
  const std::string_view inner = raw(string).substr(1, nodes_[string].end - nodes_[string].begin - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == expected;
  // Written with escapes: never shorter than what it reads as.
  if (inner.size() < expected.size()) return false;
  return text(string) == expected;
}

}  // namespace kf_core::assistant::detail
