/*
 * Decides from the text alone whether a relative path is acceptable, and returns its NFC form or a
 * violation carrying the kind of the first rule it breaks. The checks go from the raw text to the
 * normalized text, then to the leading separators, the single components and the total length.
 * That order is part of the result, because a path that breaks several rules is reported under the
 * earliest one. The file system is not consulted, so links are not considered here.
 */
#include "kf_path/rel_path.hpp"

#include <algorithm>
#include <array>

#include "kf_core/util/hex.hpp"
#include "kf_core/util/unicode.hpp"
#include "kf_path/unicode_fold.hpp"
#include "normalize.hpp"

namespace kf_path {
namespace {

// Windows device names, compared with the trailing dots and spaces of a component
// stripped and lower-cased, whole or up to its first dot.
constexpr std::array<std::string_view, 28> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",     "com5",     "com6",
    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5",     "lpt6",     "lpt7",
    "lpt8", "lpt9", "com\u00B9", "com\u00B2", "com\u00B3", "lpt\u00B9", "lpt\u00B2", "lpt\u00B3"};

std::unexpected<ConfinementViolation> fail(ViolationKind kind) {
  return std::unexpected(ConfinementViolation{std::nullopt, std::nullopt, kind});
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Works on bytes, so every byte of a multi-byte UTF-8 character fails and accepted text is pure
// ASCII. '/' is missing because components are already split when they get here.
bool is_allowed_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '_';
}

bool has_control_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20 without
    // this cast.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

bool has_percent_encoding(std::string_view text) {
  using kf_core::util::is_hex_digit;
  // Adding to i instead of subtracting from size() avoids unsigned wrap-around on texts shorter
  // than three bytes. "a%2" has only one digit after the sign, so it is no escape and fails the
  // character test later.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) return true;
  }
  return false;
}

// Holds only how often each separator occurs, not where, which is enough to notice that a
// normalization added one.
struct SeparatorCounts {
  std::size_t dots = 0, slashes = 0, backslashes = 0;
  friend bool operator==(const SeparatorCounts&, const SeparatorCounts&) = default;
};

SeparatorCounts count_separators(std::string_view text) {
  SeparatorCounts counts;
  for (char c : text) {
    counts.dots += c == '.';
    counts.slashes += c == '/';
    counts.backslashes += c == '\\';
  }
  return counts;
}

bool any_char_folds_to_separator(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = kf_core::util::decode_utf8(text, pos);
    if (cp == kf_core::util::kInvalidCodePoint) {
      // Forces a step when the decoder reports an invalid sequence without advancing; otherwise
      // the loop would not end.
      if (pos == start) ++pos;
      continue;
    }
    if (folds_to_separator(cp)) return true;
  }
  return false;
}

// Strips trailing dots and spaces, lower-cases, then compares both the whole name and the part
// before the first dot. "Com1.tar.gz" matches through its stem "com1" and "con." through the
// stripping, while "aux .txt" has the stem "aux " and passes. A component of only dots and spaces
// becomes empty and matches nothing.
bool is_reserved_name(std::string_view component) {
  std::size_t end = component.find_last_not_of(". ");
  std::string lowered = case_normalize_for_fs(end == std::string_view::npos ? std::string_view() : component.substr(0, end + 1));
  std::string_view stem = std::string_view(lowered).substr(0, std::string_view(lowered).find('.'));
  return std::any_of(kReservedNames.begin(), kReservedNames.end(),
                     [&](std::string_view name) { return lowered == name || stem == name; });
}

// The order of the tests picks the reported kind. The colon test precedes the character test so
// that "1:x" is DriveOrUnc, and the device-name test precedes the trailing dot or space test so
// that "con." is ReservedName; swapped, both would be Traversal.
std::optional<ViolationKind> check_component(std::string_view component) {
  if (component.empty() || component == "." || component == ".." || component.size() > kMaxComponentBytes)
    return ViolationKind::Traversal;
  if (component.find(':') != std::string_view::npos) return ViolationKind::DriveOrUnc;
  if (!std::all_of(component.begin(), component.end(), is_allowed_char)) return ViolationKind::Traversal;
  if (is_reserved_name(component)) return ViolationKind::ReservedName;
  if (component.back() == '.' || component.back() == ' ') return ViolationKind::Traversal;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, ConfinementViolation> canonicalize_rel_path(std::string_view rel_path) {
  // Trimming serves only this blank test. The later checks and the result use the untrimmed text,
  // so " a/b" keeps its leading space.
  std::string_view trimmed = kf_core::util::trim_white_space(rel_path);
  if (trimmed.empty() || trimmed == ".") return fail(ViolationKind::Traversal);

  if (has_control_char(rel_path)) return fail(ViolationKind::NullByte);
  if (has_percent_encoding(rel_path)) return fail(ViolationKind::DoubleEncode);

  // Text that is not valid UTF-8 has no normal form; it is checked as it is and fails the
  // character test below.
  std::string nfc = detail::to_nfc(rel_path).value_or(std::string(rel_path));
  std::string nfkc = detail::to_nfkc(rel_path).value_or(std::string(rel_path));
  // A compatibility character that hides a separator changes a count: U+FF0F raises the slashes
  // from 0 to 1, and U+2026 adds three dots. Fullwidth letters change the text but no count, and
  // are left to the character test.
  if (nfc != nfkc && count_separators(nfc) != count_separators(nfkc)) return fail(ViolationKind::NfkcFold);
  // Still needed when the text is not valid UTF-8: both forms are then the raw text and compare
  // equal, but this scan skips the bad bytes and examines the characters around them.
  if (any_char_folds_to_separator(nfc)) return fail(ViolationKind::NfkcFold);

  std::string_view n = nfc;
  if (n.find('\\') != std::string_view::npos) return fail(ViolationKind::Backslash);
  if (n.size() >= 2 && is_ascii_letter(n[0]) && n[1] == ':') return fail(ViolationKind::DriveOrUnc);
  // Must come before the single-slash test, which would also match "//srv/x" and report it as
  // AbsolutePath.
  if (n.size() >= 2 && n.starts_with("//")) return fail(ViolationKind::DriveOrUnc);
  if (n.starts_with('/')) return fail(ViolationKind::AbsolutePath);

  std::size_t start = 0;
  while (true) {
    std::size_t slash = n.find('/', start);
    // Empty components are kept, so "a//b" and "a/" reach check_component with an empty view and
    // are refused.
    std::string_view component = n.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (auto kind = check_component(component)) return fail(*kind);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  if (n.size() > kMaxRelPathBytes) return fail(ViolationKind::Traversal);
  // Can differ from the input even though it is ASCII: the Kelvin sign U+212A has the NFC form
  // 'K'. Callers should go on with this text, not with what they passed in.
  return nfc;
}

}  // namespace kf_path
