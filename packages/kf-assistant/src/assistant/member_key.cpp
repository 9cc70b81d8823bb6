#include "assistant/member_key.hpp"

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::detail {

namespace {

namespace redact = kelpforge_pty_core::redact;

// A value that every rule for secret-named keys replaces: long enough, of characters
// that every such rule takes, and nothing any other rule finds.
constexpr std::string_view kProbe = "Kq7Zr2Wm9Xv4Tn8Ls3Pd6Hb1Jc5Gf0Yw2Ek7Ra";

// The end of a key that the rules can see before its value when a key is too long to be
// written out again for each value.
constexpr std::size_t kKeyTailBytes = 256;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view tail_of(std::string_view key) {
  if (key.size() <= kKeyTailBytes) return key;
  std::size_t from = key.size() - kKeyTailBytes;
  while (from < key.size() && is_continuation(key[from])) ++from;
  return key.substr(from);
}

// What the rules make of the value written after the key: the value unchanged when no
// rule fires, the replaced value otherwise; nothing of the value is trusted when the key
// itself does not come through unchanged.
std::string value_after(std::string_view key, std::string_view value) {
  std::string pair(key);
  pair += '=';
  const std::size_t prefix = pair.size();
  pair += value;
  redact::Redacted r = redact::redact_line(pair);
  if (r.hits.empty()) return std::string(value);
  if (r.text.size() < prefix || std::string_view(r.text).substr(0, prefix) != std::string_view(pair).substr(0, prefix)) {
    return std::string(redact::kUnscannedText);
  }
  return r.text.substr(prefix);
}

bool is_marker(std::string_view text) {
  return text.starts_with("[REDACTED-") && text.ends_with("]") && text.find(']') == text.size() - 1;
}

}  // namespace

MemberKey::MemberKey(std::string_view key) {
  std::string whole = value_after(key, kProbe);
  if (whole == kProbe) return;
  if (is_marker(whole)) {
    kind_ = Kind::Marker;
    text_ = std::move(whole);
    return;
  }
  // Part of the value stays: the rules' own reading decides, value by value.
  kind_ = Kind::PerValue;
  text_ = std::string(tail_of(key));
}

std::string MemberKey::value(std::string redacted) const {
  switch (kind_) {
    case Kind::Plain:
      return redacted;
    case Kind::Marker: {
      const std::string_view lead = util::trim_white_space(redacted);
      if (lead.empty() || lead.front() == '[') return redacted;
      return text_;
    }
    case Kind::PerValue: {
      std::string out = value_after(text_, redacted);
      for (const std::string_view marker : {"[REDACTED-ENV]", "[REDACTED-NPMRC]", "[REDACTED-AWS-SECRET]"}) {
        if (std::string_view(out).starts_with(marker)) return std::string(marker);
      }
      return out;
    }
  }
  return redacted;
}

}  // namespace kf_core::assistant::detail
