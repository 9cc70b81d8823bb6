#include "kf_core/util/json_outline.hpp"

#include <algorithm>

#include "kf_core/util/hex.hpp"
#include "kf_core/util/json_number.hpp"
#include "kf_core/util/json_string.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_core::util::json {

namespace {

constexpr std::size_t kReservedNodes = std::size_t{1} << 20;
// Texts up to this long take room for one value in two bytes without counting.
constexpr std::size_t kUncountedBytes = 64 * 1024;
constexpr std::string_view kSpace = " \t\r\n";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Room for every value the text could hold, so that the nodes are never moved. A text that
// opens no array or object holds one value at most. Otherwise each value but the first
// stands after a comma, a colon or an opening bracket or brace: counted over the whole text
// (strings too), that bounds them closely for the values a long line is made of, where one
// in two bytes would take room for several times as many.
std::size_t node_room(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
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

// An array or object that does not end as one: no JSON text, known without reading it.
bool opens_without_closing(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
  return text[text.find_last_not_of(kSpace)] != (text[first] == '{' ? '}' : ']');
}

// An escape of the first half of a surrogate pair (\uD800 to \uDBFF) at text[at].
bool is_first_surrogate_escape(std::string_view text, std::size_t at) {
  return text.size() - at >= 6 && text[at + 1] == 'u' && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
         std::string_view("89abAB").find(text[at + 3]) != std::string_view::npos;
}

// Where the text of a string that the cut split stands whole (the string opens at
// text[open] and runs to the end of the text): before a character that the cut split, or
// before an escape that it split, or before the first half of a surrogate pair whose second
// half it split or took away.
std::size_t split_string_end(std::string_view text, std::size_t open) {
  if (const std::size_t tail = unfinished_utf8_tail(text.substr(open + 1)); tail > 0) return text.size() - tail;
  std::size_t previous = std::string_view::npos;  // the escape right before `at`, if any
  for (std::size_t at = text.find('\\', open + 1); at != std::string_view::npos; at = text.find('\\', at)) {
    const bool unicode = at + 1 < text.size() && text[at + 1] == 'u';
    const std::size_t length = unicode ? 6 : 2;
    if (at + length > text.size()) {
      // Cut short, unless what there is of it can be no escape (the string is then no JSON).
      const std::string_view digits = text.substr(std::min(at + 2, text.size()));
      if (unicode && !std::all_of(digits.begin(), digits.end(), is_hex_digit)) return text.size();
      return previous != std::string_view::npos && is_first_surrogate_escape(text, previous) ? previous : at;
    }
    const std::size_t end = at + length;
    previous = end == text.size() || text[end] == '\\' ? at : std::string_view::npos;
    at = end;
  }
  return previous != std::string_view::npos && is_first_surrogate_escape(text, previous) ? previous : text.size();
}

}  // namespace

// The grammar, iteratively: `open_` holds the containers not yet closed. Where a whole text
// would end too early, a cut one ends there (end_here).
class JsonOutline::Reader {
 public:
  Reader(std::string_view text, std::vector<Node>& nodes, std::size_t max_depth, Ending ending)
      : text_(text), nodes_(nodes), max_depth_(max_depth), cut_(ending == Ending::Cut), whole_bytes_(text.size()) {}

  Reading read() {
    if (value()) {
      if (skip_space() != text_.size()) return Reading::NotJson;
    } else if (!ended_) {
      return Reading::NotJson;
    } else {
      close_at_cut();
      if (nodes_.empty() && !too_deep_) return Reading::NotJson;  // no value began
    }
    return too_deep_ ? Reading::TooDeep : Reading::Value;
  }

  // How far the text was read (a string that the cut split and that was kept: its closed form).
  std::size_t end() const { return pos_; }
  std::size_t whole_bytes() const { return whole_bytes_; }
  std::unique_ptr<std::string> take_closed() { return std::move(closed_); }

 private:
  struct Open {
    Index node;
    bool object;
  };

  // The end of the text where more was due: the end of a cut text's reading, a whole text's
  // failure.
  bool end_here() {
    ended_ = cut_;
    return false;
  }

  std::size_t skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
    return pos_;
  }
  bool at(char c) { return skip_space() < text_.size() && text_[pos_] == c; }

  Index add(std::size_t begin, Kind kind) {
    if (too_deep_) return kNone;
    awaiting_value_ = false;
    nodes_.push_back(Node{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(pos_),
                          static_cast<std::uint32_t>(nodes_.size() + 1), kind});
    return nodes_.size() - 1;
  }

  bool string(bool key) {
    const std::size_t begin = pos_;
    const auto token = read_string_token(text_, begin);
    if (token.end == std::string_view::npos) return cut_ && split_string(begin, key);
    if (!token.well_formed) return false;
    pos_ = token.end;
    add(begin, Kind::String);
    return true;
  }

  // A string that the cut split, read up to its last whole character; a key is left out
  // with its member.
  bool split_string(std::size_t begin, bool key) {
    const std::size_t end = split_string_end(text_, begin);
    if (key) {
      std::string piece(text_.substr(begin, end - begin));
      piece += '"';
      const auto token = read_string_token(piece, 0);
      if (token.end != piece.size() || !token.well_formed || !is_valid_utf8(piece)) return false;
    } else {
      auto closed = std::make_unique<std::string>(text_.substr(0, end));
      *closed += '"';
      const auto token = read_string_token(*closed, begin);
      if (token.end != closed->size() || !token.well_formed) return false;
      closed_ = std::move(closed);
      text_ = *closed_;
      pos_ = text_.size();
      add(begin, Kind::String);
    }
    whole_bytes_ = begin;
    return end_here();
  }

  // A key and its colon, in an object.
  bool key() {
    if (skip_space() == text_.size()) return end_here();
    if (text_[pos_] != '"' || !string(true)) return false;
    awaiting_value_ = true;
    if (skip_space() == text_.size()) return end_here();
    if (text_[pos_] != ':') return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    const std::string_view written = text_.substr(pos_, word.size());
    if (written != word) {
      if (written.size() < word.size() && word.starts_with(written)) return end_here();  // at the end
      return false;
    }
    const std::size_t begin = pos_;
    pos_ += word.size();
    add(begin, Kind::Literal);
    return true;
  }

  // A number as nlohmann's parser reads it.
  bool number() {
    const std::string_view rest = text_.substr(pos_);
    const std::size_t length = number_token_length(rest);
    if (cut_ && length != rest.size() && begins_number_token(rest)) return end_here();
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

  void close(std::size_t end) {
    const Index node = open_.back().node;
    open_.pop_back();
    if (node == kNone || too_deep_) return;
    nodes_[node].end = static_cast<std::uint32_t>(end);
    nodes_[node].after = static_cast<std::uint32_t>(nodes_.size());
  }

  // What the cut left open is closed at the end of the text, without a key whose value it
  // took away.
  void close_at_cut() {
    if (too_deep_) return;
    if (awaiting_value_) nodes_.pop_back();
    while (!open_.empty()) close(text_.size());
  }

  bool value() {
    for (;;) {
      // A value.
      if (skip_space() == text_.size()) return end_here();
      const char c = text_[pos_];
      bool ok = false;
      bool opened = false;
      switch (c) {
        case '{':
        case '[':
          ok = open(c == '{');
          opened = true;
          if (at(c == '{' ? '}' : ']')) {
            close(++pos_);
            opened = false;
          } else if (c == '{') {
            ok = key();
          }
          break;
        case '"': ok = string(false); break;
        case 't': ok = literal("true"); break;
        case 'f': ok = literal("false"); break;
        case 'n': ok = literal("null"); break;
        default: ok = c == '-' || is_ascii_digit(c) ? number() : false; break;
      }
      if (!ok) return false;
      if (opened) continue;
      // After a value: close what ends here, then on to the next member or element.
      for (;;) {
        if (open_.empty()) return true;
        if (skip_space() == text_.size()) return end_here();
        const bool object = open_.back().object;
        if (text_[pos_] == ',') {
          ++pos_;
          if (object && !key()) return false;
          break;
        }
        if (text_[pos_] != (object ? '}' : ']')) return false;
        close(++pos_);
      }
    }
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  std::size_t max_depth_;
  bool cut_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
  bool too_deep_ = false;
  bool ended_ = false;           // a cut text ended where more was due
  bool awaiting_value_ = false;  // the last node is a key whose value has not begun
  std::size_t whole_bytes_;
  std::unique_ptr<std::string> closed_;
};

JsonOutline JsonOutline::read(std::string_view text, std::size_t max_depth, Ending ending) {
  JsonOutline outline;
  outline.text_ = text;
  outline.whole_bytes_ = text.size();
  if (text.size() >= kMaxBytes) return outline;
  if (ending == Ending::Whole && opens_without_closing(text)) return outline;
  outline.nodes_.reserve(node_room(text));
  Reader reader(text, outline.nodes_, max_depth, ending);
  outline.reading_ = reader.read();
  if (auto closed = reader.take_closed()) {
    outline.closed_ = std::move(closed);
    outline.text_ = *outline.closed_;
  }
  outline.whole_bytes_ = reader.whole_bytes();
  // Outside its strings a JSON text is ASCII; inside them its bytes must be UTF-8.
  if (outline.reading_ != Reading::NotJson && !is_valid_utf8(outline.text_.substr(0, reader.end()))) {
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
  read_string_token(text_, nodes_[string].begin, &out);
  return out;
}

bool JsonOutline::text_is(Index string, std::string_view expected) const {
  const std::string_view inner = raw(string).substr(1, nodes_[string].end - nodes_[string].begin - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == expected;
  // Written with escapes: never shorter than what it reads as.
  if (inner.size() < expected.size()) return false;
  return text(string) == expected;
}

}  // namespace kf_core::util::json
