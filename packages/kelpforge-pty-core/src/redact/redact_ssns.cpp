/*
 * Replaces three-two-four digit groups joined by hyphens with a marker when their numbers lie in
 * the accepted ranges. The pattern proposes candidates and the range check decides; nullopt means
 * nothing was replaced, while a search error ends the scan without partial output.
 */
#include "kelpforge_pty_core/redact/redact_ssns.hpp"

#include "redact/pattern_parts.hpp"

namespace kelpforge_pty_core::redact::redact_ssns {

const Regex& ssn_re() {
  // "\b(\d{3})-(\d{2})-(\d{4})\b"; the candidate starts and ends with a digit.
  static const Regex re(parts::start_of_word() + R"((\d{3})-(\d{2})-(\d{4}))" + parts::end_of_word());
  return re;
}

namespace {

// The group's digits as a number, or -1 when any of them is not an ASCII digit.
int ascii_number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    // Under PCRE2_UCP, \d also matches digits of other scripts, whose UTF-8 bytes fall outside
    // this range.
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_issued_ssn(std::string_view area, std::string_view group, std::string_view serial) {
  const int a = ascii_number(area), g = ascii_number(group), s = ascii_number(serial);
  if (a < 0 || g < 0 || s < 0) return false;
  // 899-12-3456 passes, while 900-12-3456, 666-12-3456 and 123-00-4567 are left in the text.
  return a != 0 && a != 666 && a < 900 && g != 0 && s != 0;
}

}  // namespace

std::expected<std::optional<std::string>, ScanError> redact_ssns(std::string_view text,
                                                                   std::vector<Span>* replaced) {
  const Regex& re = ssn_re();
  std::optional<std::string> out;
  std::size_t copied = 0, pos = 0;
  while (pos <= text.size()) {
    auto found = re.find_at(text, pos);
    if (!found) return std::unexpected(found.error());
    if (!*found) break;
    const Match& m = **found;
    if (!m.groups[0] || !m.groups[1] || !m.groups[2]) return std::unexpected(ScanError::EngineError);
    auto group = [&](int g) { return text.substr(m.groups[g]->begin, m.groups[g]->size()); };
    if (is_issued_ssn(group(0), group(1), group(2))) {
      if (!out) out.emplace().reserve(text.size());
      out->append(text.substr(copied, m.whole.begin - copied));
      out->append("[REDACTED-SSN]");
      // Offsets refer to the input, not to the output, which shifts as 11 matched bytes become a
      // 14-byte marker.
      if (replaced) replaced->push_back(m.whole);
      copied = m.whole.end;
    }
    pos = m.whole.end;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace kelpforge_pty_core::redact::redact_ssns
