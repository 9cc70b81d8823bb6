// redact_line as a whole: the second look without combining marks, repair of ill-formed
// UTF-8, failing closed, and agreement with the plain every-rule redactors.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/redact/reference.hpp"
#include "kelpforge_pty_core/redact/regex.hpp"
#include "random_lines.hpp"

namespace {

using namespace kelpforge_pty_core::redact;

const std::string kGhToken = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark

// The token with a mark after every fourth character.
std::string marked(const std::string& token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    out.push_back(token[i]);
    if (i % 4 == 3) out += kAcute;
  }
  return out;
}

TEST(CombiningMarks, TokenInterleavedWithMarksIsFoundAndAllMarksGo) {
  const auto got = redact_line("Cafe" + kAcute + " token " + marked(kGhToken) + " end");
  EXPECT_EQ(got.text, "Cafe token [REDACTED-GH-TOKEN] end");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN"}));
}

TEST(CombiningMarks, LineWithoutSecretsKeepsItsMarks) {
  const std::string line = "re" + kAcute + "sume" + kAcute + " and na\xC3\xAFve";
  const auto got = redact_line(line);
  EXPECT_EQ(got.text, line);
  EXPECT_TRUE(got.hits.empty());
}

TEST(CombiningMarks, MarkedTokenNextToAPlainOneIsStillFound) {
  // The plain token alone would end the search; the hidden one must not survive.
  const auto got = redact_line("a " + kGhToken + " b " + marked(kGhToken) + " c");
  EXPECT_EQ(got.text, "a [REDACTED-GH-TOKEN] b [REDACTED-GH-TOKEN] c");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN"}));
}

TEST(CombiningMarks, MarkedSecretOfAnotherKindAddsItsHit) {
  const auto got = redact_line("e" + kAcute + " " + kGhToken + " ssn 123-45-67" + kAcute + "89");
  EXPECT_EQ(got.text, "e [REDACTED-GH-TOKEN] ssn [REDACTED-SSN]");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN", "SSN"}));
}

TEST(CombiningMarks, FirstPassResultStandsWhenTheSecondFindsNothingMore) {
  const std::string line = "e" + kAcute + " " + kGhToken;
  const auto got = redact_line(line);
  EXPECT_EQ(got.text, "e" + kAcute + " [REDACTED-GH-TOKEN]");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN"}));
}

// Default-ignorable format characters split a token the way marks do, and go the same way.
TEST(FormatCharacters, TokenSplitByThemIsFoundAndTheyAllGo) {
  struct Case {
    std::string name;
    std::string format;
  };
  const Case cases[] = {
      {"zero width space", "\xE2\x80\x8B"}, {"zero width non-joiner", "\xE2\x80\x8C"},
      {"zero width joiner", "\xE2\x80\x8D"}, {"word joiner", "\xE2\x81\xA0"},
      {"soft hyphen", "\xC2\xAD"},           {"byte order mark", "\xEF\xBB\xBF"},
      {"left-to-right mark", "\xE2\x80\x8E"}, {"invisible separator", "\xE2\x81\xA3"},
  };
  for (const Case& c : cases) {
    const std::string split = kGhToken.substr(0, 14) + c.format + kGhToken.substr(14, 12) + c.format + kGhToken.substr(26);
    const auto got = redact_line("x" + c.format + " token " + split + " end");
    EXPECT_EQ(got.text, "x token [REDACTED-GH-TOKEN] end") << c.name;
    EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN"})) << c.name;
  }
}

TEST(FormatCharacters, LineWithoutSecretsKeepsThem) {
  const std::string line = "soft\xC2\xADhyphen and zero\xE2\x80\x8Bwidth \xEF\xBB\xBF";
  const auto got = redact_line(line);
  EXPECT_EQ(got.text, line);
  EXPECT_TRUE(got.hits.empty());
}

TEST(CombiningMarks, HitsOfTheSecondLookStayInTableOrder) {
  // The first look finds the variable, the second the marked token, which comes earlier
  // in the table.
  const auto got = redact_line("X-API-KEY: v " + marked(kGhToken));
  EXPECT_EQ(got.text, "X-API-KEY=[REDACTED-ENV] [REDACTED-GH-TOKEN]");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN", "ENV-SECRET"}));
}

TEST(CombiningMarks, InnerPassAloneDoesNotLookAgain) {
  const auto got = redact_line_inner("token " + marked(kGhToken));
  EXPECT_EQ(got.text, "token " + marked(kGhToken));
  EXPECT_TRUE(got.hits.empty());
}

TEST(IllFormedUtf8, BecomesReplacementCharactersAndIsStillRedacted) {
  const auto got = redact_line("abc\xFF " + kGhToken + " \xE2\x82");
  EXPECT_EQ(got.text, "abc\xEF\xBF\xBD [REDACTED-GH-TOKEN] \xEF\xBF\xBD");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"GH-TOKEN"}));
  EXPECT_EQ(redact_line_inner("\xC0\x80x").text, "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(IllFormedUtf8, ABadByteIsAWordBoundary) {
  const auto got = redact_line(kGhToken + "\xFFtail");
  EXPECT_EQ(got.text, "[REDACTED-GH-TOKEN]\xEF\xBF\xBDtail");
}

TEST(IllFormedUtf8, NulBytesAreText) {
  const std::string line = std::string("a\0b ", 4) + kGhToken;
  EXPECT_EQ(redact_line(line).text, std::string("a\0b [REDACTED-GH-TOKEN]", 23));
}

TEST(FailClosed, APatternThatCannotFinishBlanksTheWholeLine) {
  // The plain form of the secret-name rule backtracks quadratically over a long name; it
  // hits the match limit, and the engine then gives up on the line as a whole.
  std::string line;
  while (line.size() < (64u << 10)) line += "TOKEN";
  line += " ghp_" + kGhToken.substr(4);
  const auto got = redact_line_reference(line);
  EXPECT_EQ(got.text, kUnscannedText);
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{kUnscannedHit}));
  // The product's form of the rule is linear and finishes.
  const auto product = redact_line(line);
  EXPECT_EQ(product.hits, (std::vector<std::string_view>{"GH-TOKEN"}));
  EXPECT_EQ(product.text, line.substr(0, line.size() - kGhToken.size()) + "[REDACTED-GH-TOKEN]");
}

TEST(Yardsticks, ProductAgreesWithEveryRuleAndPlainPatterns) {
  std::mt19937_64 rng(20250611);
  std::size_t lines_with_hits = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = kelpforge_pty_core::testing::random_line(rng);
    const Redacted product = redact_line(line);
    ASSERT_EQ(product, redact_line_every_rule(line)) << "line: " << line;
    ASSERT_EQ(product, redact_line_reference(line)) << "line: " << line;
    lines_with_hits += !product.hits.empty();
  }
  EXPECT_GT(lines_with_hits, 2500u);  // the generator does reach the rules
}

TEST(Yardsticks, AgreeOnHostileShapes) {
  for (const std::string unit :
       {"TOKEN", "a.", "-----BEGIN PRIVATE KEY-----", "1-", "123-45-6789-", "api-", "a://b:", "sk-", "glpat-",
        "\xE2\x84\xAA", "ghp_a\xCC\x81", "-eyJ", "-eyJhbGciOi", "eyJhbGciOi.", "-eyJhbGciOi.abcdefgh",
        "TOKEN\":", "\"password\": \"", "'secret':'x", "aws_secret_access_key\":\""}) {
    for (const std::string end : {"", ".", ".abcdefghij", ".abcdefgh.", "\xC3\xA9", "\"}"}) {
      std::string line;
      while (line.size() < 2000) line += unit;
      line += end;
      EXPECT_EQ(redact_line(line), redact_line_every_rule(line)) << unit << end;
      EXPECT_EQ(redact_line(line), redact_line_reference(line)) << unit << end;
    }
  }
}

// The secret-named variable rule is tried only where a name with a keyword leads to a
// separator, and after a replacement only the text around it is read again for the rules
// that follow: both find what searching everywhere finds.
TEST(Yardsticks, AgreeOnSecretNamesAndWhatReplacementsLeave) {
  std::string many_keywords;
  for (int i = 0; i < 300; ++i) many_keywords += "token secret ";
  const std::string lines[] = {
      "let tokens = tokenizer.encode(x); api_key: 'abc' X-API-KEY\t= v",
      "{\"input_tokens\": 5, \"token\": \"abc\", \"my_secret\" : 'x'} TOKEN\xC2\xA0: v",
      "a_secret=1 b_secret = 2 c=3 my-password:x PASSWORD =[kept] passphrase:\xE2\x80\x83y",
      "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8=x ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8 TOKEN=y",
      "SECRET=postgres://u:p@h --password x curl -u a:b machine h login l password p",
      "token=a token=b token=c Authorization: Basic dXNlcjpwYXNz postgres://u:pw@db 123-45-6789",
      "credential_file = ~/.aws/credentials; CREDENTIAL=\xC5\xBF x APIKEY=k 4111 1111 1111 1111",
      "tok\xE2\x84\xAA" "en=1 secret:\"[x]\" 'password': \"v\" sk-proj-A1b2C3d4E5f6G7h8I9j0K1l2M3n4=z",
      many_keywords + "token=x " + many_keywords + "secret: y",
  };
  for (const std::string& line : lines) {
    const Redacted product = redact_line(line);
    EXPECT_EQ(product, redact_line_every_rule(line)) << line;
    EXPECT_FALSE(product.hits.empty()) << line;
  }
}

// A search whose runs cost more than its bound gives up, and the line goes out blank: a
// quadratic pattern (every start re-reads the same run) that the match limit cannot see,
// because a possessive run sets no backtracking point.
TEST(FailClosed, ASearchThatReadsPastItsBoundStops) {
  const Regex quadratic(R"((?<![A-Za-z0-9_])eyJ[A-Za-z0-9_\-]{8,}+(?C)\.[A-Za-z0-9_\-]{8,})");
  std::string line;
  while (line.size() < (64u << 10)) line += "-eyJ";
  line += ".";
  const auto found = quadratic.find_at(line, 0);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), ScanError::MatchLimit);
  // The same pattern on a line it reads once finishes.
  const auto once = quadratic.find_at("x eyJhbGciOiJI.abcdefghij y", 0);
  ASSERT_TRUE(once.has_value());
  ASSERT_TRUE(once->has_value());
  EXPECT_EQ((*once)->whole, (Span{2, 25}));
}

// What the product's own rules do with the hostile shapes: each either finishes with the
// yardstick's answer (above) or fails closed, and none of them reads its line more than a
// few times over.
TEST(FailClosed, EveryRuleReadsAHostileLineInBoundedWork) {
  for (const std::string unit : {"-eyJ", "-eyJhbGciOi", "-eyJhbGciOi.abcdefgh", "a://a", "TOKEN\":\"", "-glpat-"}) {
    std::string line;
    while (line.size() < (256u << 10)) line += unit;
    line += ".";
    const auto got = redact_line(line);
    EXPECT_NE(got.hits, (std::vector<std::string_view>{kUnscannedHit})) << unit;
  }
}

TEST(Input, IsLeftUnchanged) {
  const std::string line = "x " + kGhToken;
  const std::string copy = line;
  (void)redact_line(line);
  EXPECT_EQ(line, copy);
}

}  // namespace
