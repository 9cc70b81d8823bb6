/*
 * Replaces card-number candidates that pass a length and Luhn check with a marker, and returns
 * nullopt when none does, so the caller keeps its text.
 */
#include "kelpforge_pty_core/redact/redact_pans.hpp"

#include <string>

#include "redact/pattern_parts.hpp"

namespace kelpforge_pty_core::redact::redact_pans {

const Regex& pan_re() {
  // "\b\d(?:[ \-]?\d){12,18}\b"; the candidate starts and ends with a digit.
  static const Regex re(parts::start_of_word() + R"(\d(?:[ \-]?\d){12,18})" + parts::end_of_word());
  return re;
}

bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      // Equals summing the product's two digits: 8 doubles to 16, and 16 - 9 = 7 = 1 + 6.
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

std::expected<std::optional<std::string>, ScanError> redact_pans(std::string_view text,
                                                                   std::vector<Span>* replaced) {
  const Regex& re = pan_re();
  std::optional<std::string> out;
  std::size_t copied = 0, pos = 0;
  std::string digits;
  while (pos <= text.size()) {
    auto found = re.find_at(text, pos);
    if (!found) return std::unexpected(found.error());
    if (!*found) break;
    const Match& m = **found;
    digits.clear();
    for (const char c : text.substr(m.whole.begin, m.whole.size()))
      if (c >= '0' && c <= '9') digits.push_back(c);
    // With PCRE2_UCP, \d also matches digits of other scripts; those were dropped above, so fewer
    // than 13 may remain.
    if (digits.size() >= 13 && digits.size() <= 19 && luhn_valid(digits)) {
      if (!out) out.emplace().reserve(text.size());
      out->append(text.substr(copied, m.whole.begin - copied));
      out->append("[REDACTED-PAN]");
      if (replaced) replaced->push_back(m.whole);
      copied = m.whole.end;
    }
    // Moves past rejected candidates too; copied stays behind, so their text goes out unchanged
    // with the next append.
    pos = m.whole.end;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace kelpforge_pty_core::redact::redact_pans
