#pragma once
// One redaction rule as one value: its pattern, the name a hit reports and what a match
// becomes, the texts that every match of it holds (the literal pre-check searches a rule
// only where they occur), how its tokens begin, and samples that it must and must not
// match. The rule table, the tables of the pre-check and the vendor prefixes that the
// joined look keeps apart are all derived from the rows (rule_rows.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kelpforge_pty_core::redact {

// A short constant list, written as a braced list in a row.
template <class T, std::size_t N>
class Few {
 public:
  constexpr Few() = default;
  constexpr Few(std::initializer_list<T> items) {
    if (items.size() > N) longer_than_its_room();
    for (const T& item : items) items_[count_++] = item;
  }
  constexpr const T* begin() const { return items_.data(); }
  constexpr const T* end() const { return items_.data() + count_; }
  constexpr std::size_t size() const { return count_; }
  constexpr bool empty() const { return count_ == 0; }

 private:
  // Not constexpr: a list longer than its room does not compile.
  static void longer_than_its_room() {}
  std::array<T, N> items_{};
  std::size_t count_ = 0;
};

// A text that every match of a rule holds, as bytes, "[...]" standing for a set of bytes at
// one place; in a case-insensitive row an ASCII letter stands for both its cases.
// `group` is the group of the fast read's first look (0 to 7) that the text joins. The look
// tells a group by the nibbles of four bytes, each nibble matched on its own, so a group
// admits every mix of its texts' nibbles ("-u" beside "-p" lets "- " through): texts share
// one where that mix admits few places of tool output (the groups were chosen so, counting
// the places over the benchmark's corpora). Rows that need the same text give it the same
// group.
struct Needed {
  std::string_view text;
  std::uint8_t group = 0;
};

// What a rule's match needs besides its texts, as the pre-check tells it from the bytes
// around them. Every check errs towards searching.
enum class Check : std::uint8_t {
  None,
  // A name run with a keyword, an optional closing quote, ":" or "=": the secret-named
  // variable. Where its matches can begin is known (literal_scan::secret_name_starts).
  SecretName,
  // "://", a user name, ":", a password and "@".
  UrlPassword,
  // The later forms of secret-named keys, each after a name run with a keyword: a quoted
  // member with a quoted value, the same with a number, a tab, two spaces, an encoded "=".
  // No replacement makes one where there was none (literal_scan::candidates_after).
  QuotedMember,
  QuotedNumber,
  TabColumn,
  SpacedColumn,
  EncodedParameter,
};

// Whether the check walks from the places of its row's texts (the keywords of secret
// names), so that the read of the text notes every place of them.
[[nodiscard]] constexpr bool reads_keyword_places(Check check) {
  return check != Check::None && check != Check::UrlPassword;
}
[[nodiscard]] constexpr bool is_name_form(Check check) { return check >= Check::QuotedMember; }

// The texts that gate a rule: it is searched when one of `any_of` (if any are given) and
// every one of `all_of` occur, and its check holds.
struct Needs {
  Few<Needed, 6> any_of;
  Few<Needed, 2> all_of;
};

struct RuleRow {
  std::string_view name;  // what a hit reports
  // What a match becomes, "$1" standing for capture group 1; when absent the match becomes
  // the marker "[REDACTED-" + name + "]".
  std::optional<std::string_view> replacement;
  std::string (*pattern)();
  // The pattern is case-insensitive: its texts match either case, and a text that holds a
  // character whose case folding meets an ASCII letter (U+017F, U+212A) is searched by it
  // whatever texts it holds.
  bool caseless = false;
  Needs needs;
  Check check = Check::None;
  // How its tokens begin, for a rule of a vendor's token: a word glued to one of these
  // through hidden characters is parted from it in the joined look.
  Few<std::string_view, 6> prefixes;
  Few<std::string_view, 3> matches;  // it redacts each of these with its marker
  Few<std::string_view, 3> misses;   // its pattern matches none of these
};

}  // namespace kelpforge_pty_core::redact
