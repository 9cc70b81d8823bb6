#include "assistant/cut_json.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kf_core::assistant::detail {

namespace {

using Json = nlohmann::json;

// An end of input this close to the end of the text is a cut: the parser may stop a few
// bytes early within an escape or a character that the cut split.
constexpr std::size_t kCutSlack = 16;

class CutObjectBuilder {
 public:
  explicit CutObjectBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return add(Json(v)); }
  bool string(std::string& v) { return add(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_at_ = position;
    return false;
  }

  std::optional<std::size_t> error_at() const { return error_at_; }
  Json& root() { return root_; }
  bool started() const { return started_; }

 private:
  bool add(Json v) {
    if (stack_.empty()) {
      if (started_) return false;
      started_ = true;
      root_ = std::move(v);
      return true;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return true;
    }
    top[key_] = std::move(v);
    return true;
  }
  Json* last_added() {
    if (stack_.empty()) return &root_;
    Json& top = *stack_.back();
    if (top.is_array()) return &top.back();
    return &top[key_];
  }
  bool open(Json container) {
    if (stack_.size() >= max_depth_) return false;
    if (!add(std::move(container))) return false;
    stack_.push_back(last_added());
    return true;
  }
  bool close() {
    if (stack_.empty()) return false;
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Json root_;
  bool started_ = false;
  std::vector<Json*> stack_;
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
  CutObjectBuilder builder(max_depth);
  CutObjectBuilder whole(max_depth);
  WithoutSplitString reader(builder, whole);
  try {
    if (Json::sax_parse(closed.text, &reader)) return std::nullopt;  // whole: no cut
  } catch (...) {
    return std::nullopt;
  }
  const auto at = builder.error_at();
  if (!at || *at + kCutSlack < closed.text.size() || !builder.root().is_object()) return std::nullopt;
  reader.finish(closed.string_closed);
  if (!whole.root().is_object()) whole.root() = Json::object();
  return CutObject{std::move(builder.root()), std::move(whole.root())};
}

}  // namespace kf_core::assistant::detail
