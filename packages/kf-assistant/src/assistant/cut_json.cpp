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
std::string with_open_string_closed(std::string_view text) {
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
  if (!in_string) return std::string(text);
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
  return out;
}

}  // namespace

std::optional<Json> read_cut_object(std::string_view text, std::size_t max_depth, bool keep_split_string) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  const std::string closed = keep_split_string ? with_open_string_closed(text) : std::string(text);
  CutObjectBuilder builder(max_depth);
  try {
    if (Json::sax_parse(closed, &builder)) return std::nullopt;  // whole: no cut
  } catch (...) {
    return std::nullopt;
  }
  const auto at = builder.error_at();
  if (!at || *at + kCutSlack < closed.size() || !builder.root().is_object()) return std::nullopt;
  return std::move(builder.root());
}

}  // namespace kf_core::assistant::detail
