#include "assistant/emitted_text.hpp"

#include <optional>
#include <vector>

#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/session_log/session_log_event.hpp"
#include "kf_core/util/json.hpp"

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

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Four hex digits at text[at], or nothing.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// The text of a quoted string token as a reader of it would see it. Lenient, since the
// text around it may be no JSON at all: a surrogate without its pair reads as U+FFFD, an
// escape that JSON does not have stays as written.
std::string decode_string_token(std::string_view token) {
  const std::string_view body = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out.push_back(body[i]);
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case '"': case '\\': case '/': out.push_back(e); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const auto unit = hex4(body, i + 1);
        if (!unit) {
          out.append("\\u");
          break;
        }
        i += 4;
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = body.substr(i + 1, 2) == "\\u" ? hex4(body, i + 3) : std::nullopt;
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        append_utf8(out, cp);
        break;
      }
      default:
        out.push_back('\\');
        out.push_back(e);
        break;
    }
  }
  return out;
}

// The index just after the closing quote of the string token that opens at `open`, or
// npos when it does not close.
std::size_t string_token_end(std::string_view json, std::size_t open) {
  for (std::size_t i = open + 1; i < json.size(); ++i) {
    if (json[i] == '\\') {
      ++i;
    } else if (json[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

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
    const std::size_t end = string_token_end(json, pos);
    if (end == std::string_view::npos) break;
    const std::string text = decode_string_token(json.substr(pos, end - pos));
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
