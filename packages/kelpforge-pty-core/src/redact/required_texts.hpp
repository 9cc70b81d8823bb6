#pragma once
// The texts that the rules' matches require, shared by the two reads of the literal
// pre-check (the portable automaton and the vectorised read), derived from the rule rows.

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "redact/literal_scan.hpp"
#include "redact/rule_rows.hpp"

namespace kelpforge_pty_core::redact::literal_scan {

// A required text's place in the tables and in `Found::texts`.
using Lit = std::uint8_t;

struct RequiredText {
  Lit id;
  // Written as bytes with [...] for a set of bytes at one position.
  std::string_view pattern;
  bool caseless;  // ASCII letters match both cases
  // The group of the fast read's first look (eight): texts whose first bytes are alike
  // share one, so that few places of everyday text pass the look. (The fast read finds the
  // SSN shape and the two folding characters from masks of their bytes instead.)
  std::uint8_t group;
  // Every place of it is noted: a check walks from the keywords of secret names.
  bool keyword = false;
};

namespace derive {

// The required texts of every rule row, each once, in the order the rows first need them,
// then those of the pre-check's own: the two characters whose case folding meets an ASCII
// letter (U+017F for "s", U+212A for "k"; a text that holds either is searched by the
// case-insensitive rules without a literal check) and the shape of an SSN.
struct Texts {
  std::array<RequiredText, 64> items{};
  std::size_t count = 0;

  constexpr Lit add(std::string_view pattern, bool caseless, std::uint8_t group, bool keyword) {
    for (std::size_t i = 0; i < count; ++i) {
      RequiredText& t = items[i];
      if (t.pattern != pattern || t.caseless != caseless) continue;
      if (t.group != group) two_groups_for_one_text();
      t.keyword = t.keyword || keyword;
      return t.id;
    }
    if (count == items.size()) more_texts_than_the_reads_hold();
    items[count] = RequiredText{static_cast<Lit>(count), pattern, caseless, group, keyword};
    return static_cast<Lit>(count++);
  }
  constexpr Lit find(std::string_view pattern, bool caseless) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (items[i].pattern == pattern && items[i].caseless == caseless) return items[i].id;
    }
    not_a_required_text();
    return 0;
  }

  // Not constexpr: reaching one of these does not compile.
  static void two_groups_for_one_text() {}
  static void more_texts_than_the_reads_hold() {}
  static void not_a_required_text() {}
};

inline constexpr std::string_view kLongS = "\xC5\xBF";
inline constexpr std::string_view kKelvin = "\xE2\x84\xAA";
inline constexpr std::string_view kSsn =
    "[0123456789][0123456789][0123456789]-[0123456789][0123456789]-[0123456789][0123456789][0123456789][0123456789]";

consteval Texts collect() {
  Texts texts;
  for (const RuleRow& row : rule_rows::kRows) {
    const bool keyword = reads_keyword_places(row.check);
    for (const Needed& n : row.needs.any_of) texts.add(n.text, row.caseless, n.group, keyword);
    for (const Needed& n : row.needs.all_of) texts.add(n.text, row.caseless, n.group, keyword);
  }
  texts.add(kLongS, false, 7, false);
  texts.add(kKelvin, false, 7, false);
  texts.add(kSsn, false, 0, false);
  return texts;
}

inline constexpr Texts kTexts = collect();

template <std::size_t N>
consteval std::array<RequiredText, N> first() {
  std::array<RequiredText, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = kTexts.items[i];
  return out;
}

}  // namespace derive

inline constexpr std::size_t kLitCount = derive::kTexts.count;
inline constexpr std::array<RequiredText, kLitCount> kRequired = derive::first<kLitCount>();
inline constexpr Lit kFoldS = derive::kTexts.find(derive::kLongS, false);
inline constexpr Lit kFoldK = derive::kTexts.find(derive::kKelvin, false);
inline constexpr Lit kSsnShape = derive::kTexts.find(derive::kSsn, false);

// The byte set of each position of a required text.
inline std::vector<std::array<bool, 256>> positions(const RequiredText& lit) {
  std::vector<std::array<bool, 256>> out;
  for (std::size_t i = 0; i < lit.pattern.size(); ++i) {
    std::array<bool, 256> set{};
    auto add = [&](unsigned char c) {
      set[c] = true;
      if (lit.caseless && c >= 'a' && c <= 'z') set[c - 'a' + 'A'] = true;
      if (lit.caseless && c >= 'A' && c <= 'Z') set[c - 'A' + 'a'] = true;
    };
    if (lit.pattern[i] == '[') {
      for (++i; lit.pattern[i] != ']'; ++i) add(static_cast<unsigned char>(lit.pattern[i]));
    } else {
      add(static_cast<unsigned char>(lit.pattern[i]));
    }
    out.push_back(set);
  }
  return out;
}

// What one read of the text found: which required texts occur, whether a run of
// card-number characters holds 13 ASCII digits or more, and the text's shape.
struct Found {
  std::bitset<kLitCount> texts;
  bool long_card_run = false;
  KeywordPlaces keywords;
  TextShape shape;
};

[[nodiscard]] inline bool is_keyword(Lit id) { return kRequired[id].keyword; }

// The two reads: the portable one, and the one for machines with AVX2.
Found read_portable(std::string_view text);
Found read_avx2(std::string_view text);

}  // namespace kelpforge_pty_core::redact::literal_scan
