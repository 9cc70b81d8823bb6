// The rule rows: the rule table is built from them, every row is reached through the
// literal pre-check on its samples, and the pre-check never rules a row out on a text that
// the row's pattern matches.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/redact/reference.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"
#include "redact/literal_scan.hpp"
#include "redact/rule_rows.hpp"

namespace {

using namespace kelpforge_pty_core::redact;

using rule_rows::kRows;

// Every sample of every row, and each again with the letters that case folding also meets
// written as those characters ("ſ" for "s", "K" for "k"), which the case-insensitive rows
// still match.
std::vector<std::string> every_sample() {
  std::vector<std::string> out;
  for (const RuleRow& row : kRows) {
    for (const auto* samples : {&row.matches, &row.misses}) {
      for (const std::string_view sample : *samples) {
        out.emplace_back(sample);
        std::string folded;
        for (const char c : sample) {
          if (c == 's' || c == 'S') folded += "\xC5\xBF";
          else if (c == 'k' || c == 'K') folded += "\xE2\x84\xAA";
          else folded += c;
        }
        if (folded != sample) out.push_back(folded);
      }
    }
  }
  return out;
}

bool matches(const Rule& rule, std::string_view text) {
  const auto found = rule.regex.find_at(text, 0);
  return found && *found;
}

// The marker a rule writes: its replacement's "[REDACTED-…]", or the default one.
std::string marker(const Rule& rule) {
  if (!rule.replacement) return "[REDACTED-" + std::string(rule.name) + "]";
  const std::string_view r = *rule.replacement;
  const std::size_t at = r.find("[REDACTED-");
  return std::string(r.substr(at, r.find(']', at) + 1 - at));
}

TEST(RuleRows, TheRuleTableIsTheRows) {
  ASSERT_EQ(RULES.size(), std::size(kRows));
  for (std::size_t i = 0; i < RULES.size(); ++i) {
    EXPECT_EQ(RULES[i].name, kRows[i].name) << i;
    EXPECT_EQ(RULES[i].replacement, kRows[i].replacement) << i;
    EXPECT_EQ(RULES[i].regex.source(), kRows[i].pattern()) << i;
  }
}

// The plain forms that the reference redactor reads are written apart from the rows, so that
// it stays an independent reading of them; a row added or changed without its plain form
// fails here, before any fuzzing finds the two apart. Every row's samples come out of both
// redactors alike.
TEST(RuleRows, ThePlainFormsFollowTheRows) {
  const std::vector<Rule>& plain = reference_rule_table();
  ASSERT_EQ(plain.size(), std::size(kRows)) << "a row has no plain form in the reference rules, or the reverse";
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].name, kRows[i].name) << "row " << i;
    EXPECT_EQ(plain[i].replacement, kRows[i].replacement) << "row " << i;
  }
  for (const std::string& sample : every_sample()) {
    const Redacted product = redact_line(sample);
    const Redacted reference = redact_line_reference(sample);
    EXPECT_EQ(product.text, reference.text) << sample;
    EXPECT_EQ(product.hits, reference.hits) << sample;
  }
}

// A sample that a row must catch gets to it: its pattern matches, both reads of the
// pre-check let it be searched, and redact_line writes its marker. A row whose required
// texts do not hold for what it matches fails here, naming the pre-check.
TEST(RuleRows, EverySampleReachesItsRowThroughThePreCheck) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const RuleRow& row = kRows[i];
    const Rule& rule = RULES[i];
    for (const std::string_view sample : row.matches) {
      EXPECT_TRUE(matches(rule, sample)) << row.name << " (row " << i << ") does not match its sample " << sample;
      EXPECT_TRUE(literal_scan::find_candidates(sample).rules[i])
          << "the pre-check rules out " << row.name << " (row " << i << ") on its sample " << sample
          << ": the row's required texts or check do not hold for it";
      EXPECT_TRUE(literal_scan::find_candidates_portable(sample).rules[i])
          << "the portable pre-check rules out " << row.name << " (row " << i << ") on its sample " << sample;
      const Redacted out = redact_line(sample);
      EXPECT_NE(out.text.find(marker(rule)), std::string::npos) << row.name << ": " << sample << " -> " << out.text;
      EXPECT_TRUE(std::find(out.hits.begin(), out.hits.end(), row.name) != out.hits.end())
          << row.name << " is not among the hits of " << sample;
    }
    for (const std::string_view sample : row.misses) {
      EXPECT_FALSE(matches(rule, sample)) << row.name << " (row " << i << ") matches " << sample;
    }
  }
}

// Over every sample: no row that matches it is ruled out by the pre-check.
TEST(RuleRows, ThePreCheckNeverRulesOutARowThatMatches) {
  for (const std::string& sample : every_sample()) {
    const literal_scan::Candidates fast = literal_scan::find_candidates(sample);
    const literal_scan::Candidates portable = literal_scan::find_candidates_portable(sample);
    for (std::size_t i = 0; i < RULES.size(); ++i) {
      if (!matches(RULES[i], sample)) continue;
      EXPECT_TRUE(fast.rules[i]) << "the pre-check rules out " << kRows[i].name << " (row " << i << ") on " << sample;
      EXPECT_TRUE(portable.rules[i]) << "the portable pre-check rules out " << kRows[i].name << " (row " << i
                                     << ") on " << sample;
    }
  }
}

// A row's texts match either case exactly when its pattern does; a case-insensitive row's
// pattern could meet a folding character where its texts stand.
TEST(RuleRows, CaselessRowsAreTheCaseInsensitivePatterns) {
  for (const RuleRow& row : kRows) EXPECT_EQ(row.caseless, row.pattern().starts_with("(?i")) << row.name;
}

// A vendor token's prefix alone passes its row's pre-check, and the row's samples begin
// with one of its prefixes: the prefixes that the joined look keeps apart are the ones the
// row catches.
TEST(RuleRows, EveryPrefixPassesItsRowsPreCheck) {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const RuleRow& row = kRows[i];
    if (row.prefixes.empty()) continue;
    EXPECT_EQ(row.check, Check::None) << row.name;
    for (const std::string_view prefix : row.prefixes)
      EXPECT_TRUE(literal_scan::find_candidates(prefix).rules[i]) << row.name << ": " << prefix;
    for (const std::string_view sample : row.matches) {
      EXPECT_TRUE(std::any_of(row.prefixes.begin(), row.prefixes.end(),
                              [&](std::string_view prefix) { return sample.starts_with(prefix); }))
          << row.name << ": " << sample;
    }
  }
}

}  // namespace
