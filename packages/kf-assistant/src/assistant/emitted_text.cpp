#include "assistant/emitted_text.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "assistant/escape_levels.hpp"
#include "assistant/json_text.hpp"
#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/session_log/session_log_event.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/json_string.hpp"

namespace kf_core::assistant::detail {

namespace {

using Json = nlohmann::json;
namespace redact = kelpforge_pty_core::redact;

// Keys longer than this are worked out again where they stand instead of kept.
constexpr std::size_t kKeptKeyBytes = 128;
// Labels and values up to this length are kept, with what they read as, for the line.
constexpr std::size_t kKeptLabelBytes = 64;

// Cut at the last character boundary at or before the limit.
std::string capped(std::string text) {
  constexpr std::size_t limit = kelpforge_pty_core::session_log::kMaxTextBytes;
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the character at `at` stands behind an odd run of reverse solidi.
bool escaped_at(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (run < at && text[at - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// The first quote, bracket, brace or comma at or after `from`, or the text's size.
std::size_t next_structural(std::string_view text, std::size_t from) {
  static constexpr auto kStructural = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : std::string_view("\"[]{},")) table[c] = true;
    return table;
  }();
  while (from < text.size() && !kStructural[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

std::string json_string(const std::string& text) { return util::json::dump(Json(text)); }

}  // namespace

std::string scanned_text(std::string_view text) {
  mapping::StreamState alone;
  EmittedText emit(alone);
  return emit.label(text);
}

bool EmittedText::cancelled() {
  if (!cancelled_ && stream_.cancel()) cancelled_ = true;
  return cancelled_;
}

std::string EmittedText::output(std::string_view text) {
  if (text.empty() || cancelled()) return {};
  redact::KeyBlockState keys{stream_.inside_private_key};
  const std::string masked = redact::mask_key_blocks(text, keys);
  stream_.inside_private_key = keys.inside;
  return capped(scan(masked));
}

std::string EmittedText::label(std::string_view text) {
  // A short text reads the same wherever it stands: the same short values (a file name,
  // a flag, a number) over and over are read once per line.
  const bool kept = text.size() <= kKeptLabelBytes;
  if (kept) {
    if (const auto it = labels_.find(std::string(text)); it != labels_.end()) return it->second;
  }
  std::string out = scan(text);
  if (kept && labels_.size() < kMaxKeptPerLine && !cancelled()) labels_.emplace(std::string(text), out);
  return out;
}

std::string EmittedText::number(const std::string& written, const MemberKey* key) {
  std::string s = key != nullptr ? key->value(label(written)) : label(written);
  if (s != written) return s;
  const std::string plain = plain_decimal(written);
  if (plain.empty()) return s;
  std::string read = key != nullptr ? key->value(label(plain)) : label(plain);
  return read != plain ? read : s;
}

std::string EmittedText::level_result(std::string_view text) {
  // A key printed over lines that only this level shows (its line feeds were escapes one
  // level up) is hidden whole here: the rules see one line at a time and would take only
  // its BEGIN line.
  std::string keys_hidden;
  if (redact::KeyBlockState keys; redact::may_hold_key_block(text, keys)) {
    keys_hidden = redact::mask_key_blocks(text, keys);
    text = keys_hidden;
  }
  if (text.find('"') == std::string_view::npos) return redact::redact_line(text).text;
  return redact::redact_line(quoted_strings(text)).text;
}

std::string EmittedText::element(std::string_view text, redact::KeyBlockState& keys) {
  if (!redact::may_hold_key_block(text, keys)) return label(text);
  return label(redact::mask_key_blocks(text, keys));
}

std::string EmittedText::scan(std::string_view text) {
  if (cancelled()) {
    cancelled_ = true;
    return {};
  }
  std::string out = level_result(text);
  // Then the escapes, decoded one level at a time over the whole text, quotes or none: the
  // deepest level on which something was found goes out (decoded); when none was, the
  // text goes out as written. Each level is read once, so the whole costs a few readings
  // of the text however its strings nest.
  if (out.find('\\') == std::string::npos) return out;
  std::string current = out;
  std::string next;
  for (int level = 1;; ++level) {
    if (current.find('\\') == std::string::npos) return out;
    next.clear();
    if (!decode_escapes(current, next)) return out;
    if (level > kMaxTextLevels) return holds_escape_to_come(next) ? std::string(redact::kUnscannedText) : out;
    if (cancelled()) {
      cancelled_ = true;
      return {};
    }
    std::string found = level_result(next);
    if (found != next) out = found;
    current = std::move(found);
  }
}

void EmittedText::ArgvOption::after(const std::optional<std::string>& element) {
  current_ = nullptr;
  if (!element || !element->starts_with('-')) return;
  const MemberKey* key = emit_.kept_key(*element);
  if (key == nullptr) key = &unkept_.emplace(*element);
  if (key->names_secret()) current_ = key;
}

const MemberKey* EmittedText::kept_key(const std::string& key) {
  if (key.size() > kKeptKeyBytes) return nullptr;
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    if (keys_.size() >= kMaxKeptPerLine) return nullptr;
    it = keys_.emplace(key, MemberKey(key)).first;
  }
  return &it->second;
}

// Each quoted string decoded and redacted (with its key's rule when it is a member value)
// and written back in place, as JSON, only when that changed it. A quote behind a reverse
// solidus opens no string here: it belongs to the next level.
std::string EmittedText::quoted_strings(std::string_view json) {
  std::string out;
  std::size_t copied = 0;  // json[0, copied) is in out
  // The key whose value comes next, and for each open array or object the key that the
  // strings of an array belong to, and whether an array's strings stand inside a private
  // key whose lines are its elements.
  struct Open {
    const MemberKey* key;
    bool array;
    redact::KeyBlockState keys;
    std::optional<ArgvOption> option;  // an array's: the option its last string names
  };
  std::deque<Open> open;  // a deque: an array's option stays where it stands
  const MemberKey* key = nullptr;
  std::deque<MemberKey> unkept_keys;  // keys the line does not keep, for this text
  std::size_t pos = 0;
  const auto make_key = [&](const std::string& text) -> const MemberKey* {
    if (const MemberKey* kept = kept_key(text)) return kept;
    return &unkept_keys.emplace_back(text);
  };
  while (pos < json.size()) {
    const std::size_t quote = next_structural(json, pos);
    if (quote == json.size()) break;
    const char c = json[quote];
    pos = quote + 1;
    if (c == '"' && escaped_at(json, quote)) continue;
    if (c != '"') {
      if (c == '[') {
        open.push_back({key, true, {}, std::optional<ArgvOption>(std::in_place, *this)});
        key = nullptr;
      } else if (c == '{') {
        open.push_back({nullptr, false, {}, std::nullopt});
        key = nullptr;
      } else if (c == ']' || c == '}') {
        if (!open.empty()) open.pop_back();
        key = nullptr;
      } else {
        key = nullptr;
      }
      continue;
    }
    std::string text;
    const std::size_t end = util::json::read_string_token(json, quote, &text).end;
    if (end == std::string_view::npos) break;
    std::size_t next = end;
    while (next < json.size() && json_space(json[next])) ++next;
    const bool is_key = next < json.size() && json[next] == ':';

    // A string written without escapes reads in the text as it reads decoded: the
    // redaction of the whole text sees it. One with escapes, or under a secret-named key,
    // is redacted here.
    const bool element = !is_key && key == nullptr && !open.empty() && open.back().array;
    const MemberKey* owner = is_key ? nullptr : (key != nullptr ? key : (open.empty() ? nullptr : open.back().key));
    // An array's string after an option that names a secret is that option's value.
    if (element && open.back().option->get() != nullptr && (owner == nullptr || !owner->names_secret())) {
      owner = open.back().option->get();
    }
    const bool under_secret = owner != nullptr && owner->names_secret();
    const bool escaped = json.substr(quote + 1, end - quote - 2).find('\\') != std::string_view::npos;
    // A private key in a string (its lines joined by escaped line feeds), or over the
    // strings of an array, one line each: hidden whole before the rules see it.
    redact::KeyBlockState lone;
    redact::KeyBlockState& keys = element ? open.back().keys : lone;
    std::string keys_hidden;
    bool in_key = false;
    if (!is_key && redact::may_hold_key_block(text, keys)) {
      keys_hidden = redact::mask_key_blocks(text, keys);
      in_key = keys_hidden != text;
    }
    std::string replaced;
    if (escaped || under_secret || in_key) {
      replaced = redact::redact_line(in_key ? keys_hidden : text).text;
      if (under_secret) replaced = owner->value(std::move(replaced));
    }
    if ((escaped || under_secret || in_key) && replaced != text) {
      out.append(json.substr(copied, quote - copied));
      out += json_string(replaced);
      copied = end;
    }
    if (is_key) {
      key = make_key(text);
    } else {
      key = nullptr;
    }
    if (element) open.back().option->after(text);
    pos = end;
  }
  out.append(json.substr(copied));
  return out;
}

}  // namespace kf_core::assistant::detail
