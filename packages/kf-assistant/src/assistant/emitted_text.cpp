#include "assistant/emitted_text.hpp"

#include <optional>
#include <vector>

#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/session_log/session_log_event.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/json_string.hpp"

namespace kf_core::assistant::detail {

namespace {

using Json = nlohmann::json;
namespace redact = kelpforge_pty_core::redact;

std::string redacted(std::string_view text) { return redact::redact_line(text).text; }

// A text of its own, outside any stream: a private key within it hidden, then redacted.
std::string redacted_alone(std::string_view text) {
  redact::KeyBlockState keys;
  return redacted(redact::mask_key_blocks(text, keys));
}

// The markers of the rules that replace the value of a secret-named key.
constexpr std::string_view kKeyNamedMarkers[] = {"[REDACTED-ENV]", "[REDACTED-NPMRC]", "[REDACTED-AWS-SECRET]"};

// A redacted string value once more, written after its key: what the rules for
// secret-named keys replace in "key=value" is replaced in the value. Those rules end a
// value at white space, as text gives no other end; here the value is known whole, and
// all of it goes. When the key itself does not come through unchanged, nothing of the
// value is trusted.
std::string member_value(std::string_view key, std::string value) {
  std::string prefix(key);
  prefix += '=';
  redact::Redacted pair = redact::redact_line(prefix + value);
  if (pair.hits.empty()) return value;
  if (!pair.text.starts_with(prefix)) return std::string(redact::kUnscannedText);
  const std::string_view replaced = std::string_view(pair.text).substr(prefix.size());
  for (std::string_view marker : kKeyNamedMarkers) {
    if (replaced.starts_with(marker)) return std::string(marker);
  }
  return std::string(replaced);
}

// Cut at the last character boundary at or before the limit.
std::string capped(std::string text) {
  constexpr std::size_t limit = kelpforge_pty_core::session_log::kMaxTextBytes;
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

Json value_under(const Json& v, const std::string* key) {
  if (v.is_string()) {
    std::string s = redacted_alone(v.get_ref<const std::string&>());
    return key != nullptr ? member_value(*key, std::move(s)) : s;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(value_under(item, key));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[redacted_alone(it.key())] = value_under(it.value(), &it.key());
    return out;
  }
  return v;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string EmittedText::output(std::string_view text) {
  if (text.empty()) return {};
  redact::KeyBlockState keys{stream_.inside_private_key};
  const std::string masked = redact::mask_key_blocks(text, keys);
  stream_.inside_private_key = keys.inside;
  return capped(redacted(masked));
}

std::string EmittedText::plain_line(std::string_view line, std::string_view redacted_line) {
  redact::KeyBlockState keys{stream_.inside_private_key};
  const std::string masked = redact::mask_key_blocks(line, keys);
  stream_.inside_private_key = keys.inside;
  if (masked == line) return std::string(redacted_line);
  return capped(redacted(masked));
}

std::string EmittedText::label(std::string_view text) { return redacted_alone(text); }

Json EmittedText::value(const Json& input) { return value_under(input, nullptr); }

std::string EmittedText::json_text(std::string_view json) {
  std::string out;
  std::size_t copied = 0;  // json[0, copied) is in out
  // The key that the strings of each open array belong to (none for an object), and the
  // key whose value comes next.
  std::vector<std::optional<std::string>> arrays;
  std::optional<std::string> key;
  std::size_t pos = 0;
  while (pos < json.size()) {
    const char c = json[pos];
    if (c != '"') {
      if (c == '[') {
        arrays.push_back(std::move(key));
        key.reset();
      } else if (c == '{') {
        arrays.emplace_back();
        key.reset();
      } else if (c == ']' || c == '}') {
        if (!arrays.empty()) arrays.pop_back();
        key.reset();
      } else if (c == ',') {
        key.reset();
      }
      ++pos;
      continue;
    }
    std::string text;
    const std::size_t end = util::json::read_string_token(json, pos, &text).end;
    if (end == std::string_view::npos) break;
    std::size_t next = end;
    while (next < json.size() && json_space(json[next])) ++next;
    const bool is_key = next < json.size() && json[next] == ':';

    std::string replaced = redacted_alone(text);
    if (!is_key) {
      const std::optional<std::string>& owner = key ? key : (arrays.empty() ? key : arrays.back());
      if (owner) replaced = member_value(*owner, std::move(replaced));
    }
    if (replaced != text) {
      out.append(json.substr(copied, pos - copied));
      out += util::json::dump(Json(replaced));
      copied = end;
    }
    if (is_key) {
      key = text;
    } else {
      key.reset();
    }
    pos = end;
  }
  out.append(json.substr(copied));
  return output(out);
}

}  // namespace kf_core::assistant::detail
