// The literal pre-check: it must never rule out a rule that could match.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelpforge_pty_core/redact/regex.hpp"
#include "redact/literal_scan.hpp"

namespace {

using namespace kelpforge_pty_core::redact;

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(LiteralScan, EveryRequiredTextFitsTheAutomaton) { EXPECT_TRUE(literal_scan::automaton_complete()); }

// The case-insensitive rules' letters match only their two ASCII cases, except "s" (also
// U+017F) and "k" (also U+212A), which the pre-check treats as always possible.
TEST(LiteralScan, CaseFoldingOfTheCaselessLettersIsKnown) {
  const Regex letters("(?i)[acdeiklnoprstwy_]");
  ASSERT_TRUE(letters.compiled());
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string s = utf8(cp);
    const auto m = letters.find_at(s, 0);
    ASSERT_TRUE(m.has_value());
    if (*m) {
      EXPECT_TRUE(cp == 0x17F || cp == 0x212A) << std::hex << static_cast<unsigned>(cp);
    }
  }
}

TEST(LiteralScan, CleanTextNeedsNoRule) {
  const auto c = literal_scan::find_candidates("{\"type\":\"assistant\",\"usage\":{\"input_tokens\":12}} 2025-06-11");
  EXPECT_TRUE(c.rules.none());
  EXPECT_FALSE(c.ssn);
  EXPECT_FALSE(c.pan);
}

TEST(LiteralScan, RequiredTextsSelectTheirRules) {
  struct Case {
    std::string text;
    std::size_t rule;  // index in the table
  };
  const Case cases[] = {
      {"-----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY-----", 0}, {"-----BEGIN PRIVATE KEY-----", 1},
      {"PuTTY-User-Key-File-2: x", 2}, {"whsec_", 3}, {"sk_live_", 4}, {"pk_test_", 5}, {"ghs_", 6},
      {"github_pat_", 7}, {"glpat-", 8}, {"ASIA", 9}, {"AWS_SECRET_ACCESS_KEY", 10}, {"xoxr-", 11}, {"xapp-", 12},
      {"AIza", 13}, {"ya29.", 14}, {"Bearer", 15}, {"sk-", 16}, {"eyJ", 17}, {"_authToken", 18},
      {"Api-Key : v", 19}, {"X-API-KEY\t= v", 19}, {"PassPhrase\xC2\xA0: v", 19}, {"-Password x", 20},
      {"a://b:c@d", 21}, {"\xE2\x84\xAA", 10}, {"\xC5\xBF", 19}, {"\xC5\xBF", 20}};
  for (const Case& c : cases) EXPECT_TRUE(literal_scan::find_candidates(c.text).rules[c.rule]) << c.text;
}

TEST(LiteralScan, StructureChecksRuleOutNearMisses) {
  constexpr std::size_t kUrlPasswordRow = rule_rows::row_with(Check::UrlPassword);
  EXPECT_FALSE(literal_scan::find_candidates("\"tokens\": 5, secret \"x\"").rules[literal_scan::kSecretNameRow]);
  EXPECT_FALSE(literal_scan::find_candidates("https://example.com/a:b@c").rules[kUrlPasswordRow]);
  EXPECT_FALSE(literal_scan::find_candidates("https://user@host").rules[kUrlPasswordRow]);
  EXPECT_TRUE(literal_scan::find_candidates("12-34-56789 000-00-0000").ssn);
  EXPECT_FALSE(literal_scan::find_candidates("12-345-6789").ssn);
  EXPECT_TRUE(literal_scan::find_candidates("4 1 1 1 1 1 1 1 1 1 1 1 1").pan);
  EXPECT_FALSE(literal_scan::find_candidates("4111 1111 1111").pan);
}

}  // namespace

namespace {

bool same(const literal_scan::Candidates& a, const literal_scan::Candidates& b) {
  return a.rules == b.rules && a.ssn == b.ssn && a.pan == b.pan && a.shape == b.shape;
}

}  // namespace

// A long text is read in blocks: a required text or a run of card digits that spans the
// middle of a long text, or any other place, is found as in a short text.
TEST(LiteralScan, ALongTextFindsWhatSpansWhereItsPartsMeet) {
  const std::vector<std::string> planted = {"aws_secret_access_key", "ghp_", "123-45-6789", "4111 1111 1111 1111",
                                            "41111111111111", "-----BEGIN ", "xoxb-"};
  for (const std::size_t size : {512u, 513u, 4096u, 10001u}) {
    const std::size_t half = size / 2;
    for (const std::string& text : planted) {
      const literal_scan::Candidates alone = literal_scan::find_candidates(" " + text + " ");
      // Every placement across the meeting points (the second part begins 64 bytes
      // before the middle).
      for (std::size_t at = half - 64 - text.size() - 2; at <= half + 2; ++at) {
        std::string line(size, 'q');
        line.replace(at, text.size(), text);
        line[at - 1] = ' ';
        line[at + text.size()] = ' ';
        EXPECT_TRUE(same(literal_scan::find_candidates(line), alone)) << text << " at " << at << " of " << size;
      }
    }
  }
}

// Machines with AVX2 read 32 bytes at a time, the last block from a padded copy; the others
// run the portable automaton. Both find the same, wherever a required text or a card run
// stands against the blocks and the end of the text.
TEST(LiteralScan, FastReadFindsWhatThePortableReadFinds) {
  const std::vector<std::string> planted = {
      "-----BEGIN ", "-----END ", "PuTTY-User-Key-File-", "whsec_", "pk_live_", "rk_test_", "ghu_", "github_pat_",
      "glpat-", "AKIA", "AWS_Secret_Access_Key", "xoxs-", "xapp-", "AIza", "ya29.", "Bearer", "sk-", "eyJ",
      "_authToken", "_password", "SeCrEt", "TOKEN", "api-key", "APIKEY", "passp", "Credential", "-PASSWORD",
      "\xC5\xBF", "\xE2\x84\xAA", "://", "123-45-6789", "Authorization", "-u", "4111 1111 1111 1111",
      "1-2-3-4-5-6-7-8-9-0-1-2-3", "\xC3\xA9""1234567890123", "123456789012", "123-45-678", "a_token = x"};
  for (const std::string& text : planted) {
    for (std::size_t size = text.size(); size <= text.size() + 40; ++size) {
      for (std::size_t at = 0; at + text.size() <= size; ++at) {
        std::string line(size, 'q');
        line.replace(at, text.size(), text);
        ASSERT_TRUE(same(literal_scan::find_candidates(line), literal_scan::find_candidates_portable(line)))
            << text << " at " << at << " of " << size;
      }
    }
  }
  // Digits before and after a block's end, with a break in the block or none.
  for (std::size_t before = 0; before <= 14; ++before) {
    for (const char gap : {' ', 'x'}) {
      std::string line(32 - before, gap == ' ' ? 'y' : ' ');
      line += std::string(before, '7') + std::string(13 - std::min<std::size_t>(before, 13), '3') + gap + "99";
      ASSERT_TRUE(same(literal_scan::find_candidates(line), literal_scan::find_candidates_portable(line))) << line;
    }
  }
}
