#include "assistant/cut_json.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/json_text.hpp"

namespace kf_core::assistant::detail {

namespace {

using Json = nlohmann::json;

// An end of input this close to the end of the text is a cut: the parser may stop a few
// bytes early within an escape or a character that the cut split.
constexpr std::size_t kCutSlack = 16;
// The whole-only reading keeps the object's members and theirs; what stands deeper is
// written as an empty array or object.
constexpr std::size_t kWholeKeptDepth = 2;

// Writes what the parser reads, as it reads it; a member's key goes out with its value, so
// a key whose value the cut took away leaves nothing. Arrays and objects opened at
// keep_depth or deeper are written empty.
class CutObjectBuilder {
 public:
  CutObjectBuilder(std::size_t max_depth, std::size_t keep_depth, std::size_t expected_bytes)
      : max_depth_(max_depth), keep_depth_(keep_depth), writer_(text_) {
    text_.reserve(expected_bytes);
  }
  CutObjectBuilder(const CutObjectBuilder&) = delete;
  CutObjectBuilder& operator=(const CutObjectBuilder&) = delete;

  bool null() { return add_literal("null"); }
  bool boolean(bool v) { return add_literal(v ? "true" : "false"); }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return add(Json(v)); }
  bool string(std::string& v) {
    if (!place()) return false;
    if (skipped_ == 0) writer_.string(v);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_at_ = position;
    return false;
  }

  std::optional<std::size_t> error_at() const { return error_at_; }
  bool is_object() const { return text_.starts_with('{'); }
  // The text, with what is still open closed.
  std::string take() {
    skipped_ = 0;
    while (!open_.empty()) close();
    return std::move(text_);
  }

 private:
  struct Open {
    bool object;
    bool empty = true;
  };

  // Where the next value goes: after a comma when its container holds one already, after
  // its key in an object. False for a second value at the top.
  bool place() {
    if (skipped_ > 0) return true;
    if (open_.empty()) {
      if (started_) return false;
      started_ = true;
      return true;
    }
    Open& top = open_.back();
    if (!top.empty) text_ += ',';
    top.empty = false;
    if (top.object) {
      writer_.string(key_);
      text_ += ':';
    }
    return true;
  }
  bool add_literal(std::string_view literal) {
    if (!place()) return false;
    if (skipped_ == 0) text_ += literal;
    return true;
  }
  bool add(const Json& v) {
    if (!place()) return false;
    if (skipped_ == 0) writer_.value(v);
    return true;
  }
  bool open(bool object) {
    if (open_.size() + skipped_ >= max_depth_) return false;
    if (!place()) return false;
    if (skipped_ > 0 || open_.size() >= keep_depth_) {
      if (skipped_++ == 0) text_ += object ? "{}" : "[]";
      return true;
    }
    text_ += object ? '{' : '[';
    open_.push_back(Open{object});
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    if (open_.empty()) return false;
    text_ += open_.back().object ? '}' : ']';
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  std::size_t keep_depth_;
  std::size_t skipped_ = 0;  // arrays and objects open below keep_depth
  std::string text_;
  JsonTextWriter writer_;
  bool started_ = false;
  std::vector<Open> open_;
  std::string key_;
  std::optional<std::size_t> error_at_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text with a string that the cut left open closed, without the escape or the
// character that the cut split, so that what the string held up to the cut is read too.
struct ClosedText {
  std::string text;
  bool string_closed = false;  // a quote was added after the text
};

ClosedText with_open_string_closed(std::string_view text) {
  bool in_string = false;
  std::size_t open = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        open = i;
      }
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      in_string = false;
    }
  }
  if (!in_string) return ClosedText{std::string(text), false};
  std::size_t end = text.size();
  // An escape cut short: a lone reverse solidus, or \u with fewer than four digits.
  for (std::size_t back = 1; back <= 5 && back < end - open; ++back) {
    const std::size_t at = end - back;
    if (text[at] != '\\') continue;
    std::size_t run = 0;
    while (at - run > open && text[at - run] == '\\') ++run;
    if (run % 2 == 0) break;  // an escaped reverse solidus
    const std::string_view after = text.substr(at + 1, end - at - 1);
    const bool short_unicode = !after.empty() && after[0] == 'u' && after.size() < 5 &&
                               std::all_of(after.begin() + 1, after.end(), is_hex);
    if (after.empty() || short_unicode) end = at;
    break;
  }
  // A character cut short.
  std::size_t lead = end;
  while (lead > open + 1 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > open + 1) {
    const auto b = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (end - (lead - 1) < want) end = lead - 1;
  }
  std::string out(text.substr(0, end));
  out += '"';
  return ClosedText{std::move(out), true};
}

// Hands every event to the cut reading and, one event late, to the whole-only reading: a
// string is held back until the next event, and the string that the closed cut made (the
// last token read before the end of the input) is never handed on.
class WithoutSplitString {
 public:
  WithoutSplitString(CutObjectBuilder& cut, CutObjectBuilder& whole) : cut_(cut), whole_(whole) {}

  bool null() { return both([](CutObjectBuilder& b) { return b.null(); }); }
  bool boolean(bool v) { return both([v](CutObjectBuilder& b) { return b.boolean(v); }); }
  bool number_integer(Json::number_integer_t v) { return both([v](CutObjectBuilder& b) { return b.number_integer(v); }); }
  bool number_unsigned(Json::number_unsigned_t v) {
    return both([v](CutObjectBuilder& b) { return b.number_unsigned(v); });
  }
  bool number_float(Json::number_float_t v, const std::string& s) {
    return both([&](CutObjectBuilder& b) { return b.number_float(v, s); });
  }
  bool string(std::string& v) {
    if (!flush()) return false;
    held_ = v;
    return cut_.string(v);
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t n) { return both([n](CutObjectBuilder& b) { return b.start_object(n); }); }
  bool key(std::string& k) {
    std::string copy = k;
    return both([&](CutObjectBuilder& b) { return &b == &cut_ ? b.key(k) : b.key(copy); });
  }
  bool end_object() { return both([](CutObjectBuilder& b) { return b.end_object(); }); }
  bool start_array(std::size_t n) { return both([n](CutObjectBuilder& b) { return b.start_array(n); }); }
  bool end_array() { return both([](CutObjectBuilder& b) { return b.end_array(); }); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    // The input ended after a whole token (not within one, whose text would follow "last
    // read").
    const std::string_view what = e.what();
    ended_after_token_ = what.find("; last read: ") == std::string_view::npos &&
                         what.find("unexpected end of input") != std::string_view::npos;
    return cut_.parse_error(position, token, e);
  }

  // After the parse: the held string goes to the whole-only reading unless it is the one
  // that the closing quote ended.
  void finish(bool string_closed) {
    if (string_closed && ended_after_token_) held_.reset();
    flush();
  }

 private:
  template <class Event>
  bool both(Event event) {
    if (!flush()) return false;
    const bool ok = event(cut_);
    event(whole_);
    return ok;
  }
  bool flush() {
    if (!held_) return true;
    std::string v = std::move(*held_);
    held_.reset();
    whole_.string(v);
    return true;
  }

  CutObjectBuilder& cut_;
  CutObjectBuilder& whole_;
  std::optional<std::string> held_;
  bool ended_after_token_ = false;
};

}  // namespace

std::optional<CutObject> read_cut_object(std::string_view text, std::size_t max_depth) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  const ClosedText closed = with_open_string_closed(text);
  // Both readings in one parse (parsing a long line is what costs): the whole-only one
  // leaves out the string that the cut split, the last one read when it was a value.
  // The cut reading is written about as long as the text; the whole-only one is read for
  // the line's type and role alone, and keeps only the object and the objects it holds.
  CutObjectBuilder builder(max_depth, max_depth, closed.text.size());
  CutObjectBuilder whole(max_depth, kWholeKeptDepth, 0);
  WithoutSplitString reader(builder, whole);
  try {
    if (Json::sax_parse(closed.text, &reader)) return std::nullopt;  // whole: no cut
  } catch (...) {
    return std::nullopt;
  }
  const auto at = builder.error_at();
  if (!at || *at + kCutSlack < closed.text.size() || !builder.is_object()) return std::nullopt;
  reader.finish(closed.string_closed);
  std::string whole_text = whole.is_object() ? whole.take() : std::string("{}");
  return CutObject{builder.take(), std::move(whole_text)};
}

}  // namespace kf_core::assistant::detail
