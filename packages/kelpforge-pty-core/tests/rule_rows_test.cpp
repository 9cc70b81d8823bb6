// Every rule of the table is reached through the literal pre-check: a sample of each is
// matched by its pattern, is a candidate for it in both reads of the pre-check and comes
// out of redact_line with the rule's marker; and the pre-check never rules a rule out on
// a text that the rule's pattern matches.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"
#include "redact/literal_scan.hpp"

namespace {

using namespace kelpforge_pty_core::redact;

struct Samples {
  std::string_view name;
  std::vector<std::string_view> matches;
};

// One entry a rule, in table order.
const std::vector<Samples> kSamples = {
    {"PRIVATE-KEY", {"-----BEGIN RSA PRIVATE KEY-----MIIBOgIBAAJBAKj34-----END RSA PRIVATE KEY-----"}},
    {"PRIVATE-KEY", {"-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXktdjE"}},
    {"PUTTY-KEY", {"PuTTY-User-Key-File-3: ssh-ed25519"}},
    {"STRIPE-WHSEC", {"whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"}},
    {"STRIPE-KEY", {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", "rk_test_51H8aBcDeFgHiJkLmNoPq"}},
    {"STRIPE-PK", {"pk_test_TYooMQauvdEDq54NiTphI7jx"}},
    {"GH-TOKEN", {"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"}},
    {"GH-TOKEN", {"github_pat_11ABCDEFG0123456789_abcdefghijkl"}},
    {"GITLAB-TOKEN", {"glpat-Abc123_def-456GHI789jk"}},
    {"AWS-KEY", {"AKIAIOSFODNN7EXAMPLE", "ASIAY34FZKBOKMUTVV7A"}},
    {"AWS-SECRET", {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}},
    {"SLACK-TOKEN", {"xoxb-123456789012-abcdefABCDEF"}},
    {"SLACK-TOKEN", {"xapp-1-A0123456789-abcdef"}},
    {"GOOGLE-API", {"AIzaSyA-1234567890abcdefghijklmnopqrstu"}},
    {"GOOGLE-OAUTH", {"ya29.a0AfH6SMBx1234567890abcdefghij"}},
    {"BEARER", {"Authorization: Bearer abcdef0123456789ABCDEF"}},
    {"API-KEY", {"sk-proj-abcdefghijklmnopqrstuvwx1234"}},
    {"JWT", {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"}},
    {"NPMRC", {"//registry.npmjs.org/:_authToken=npm_abcdef0123456789"}},
    {"ENV-SECRET", {"export GITHUB_TOKEN=abc123def456", "DB_PASSWORD: hunter2"}},
    {"PASSWORD", {"mysql --password hunter2"}},
    {"DSN-CRED", {"postgres://admin:s3cr3tpass@db.example.com:5432/app"}},
    {"BASIC-AUTH", {"Authorization: Basic dXNlcjpwYXNzd29yZA=="}},
    {"CURL-USER", {"curl -u admin:hunter2 https://example.com"}},
    {"NETRC", {"machine example.com login alice password hunter2"}},
    {"NETRC", {"password hunter2"}},
    {"ENV-SECRET", {"{\"api_key\": \"abc123\"}"}},
    {"ENV-SECRET", {"{\"db_password\": 12345678}"}},
    {"ENV-SECRET", {"API_TOKEN\tabc123def456"}},
    {"ENV-SECRET", {"DB_PASSWORD    hunter2"}},
    {"ENV-SECRET", {"https://example.com/cb?next=%2Flogin%3Faccess_token%3Dabc123def%26x%3D1"}},
    {"BASIC-AUTH", {"{\"auths\":{\"registry.example.com\":{\"auth\":\"dXNlcjpwYXNzd29yZA==\"}}}"}},
    {"PRIVATE-KEY", {"    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQo="}},
};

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

TEST(RuleRows, EverySampleReachesItsRuleThroughThePreCheck) {
  ASSERT_EQ(kSamples.size(), RULES.size()) << "every rule needs samples";
  for (std::size_t i = 0; i < RULES.size(); ++i) {
    const Rule& rule = RULES[i];
    EXPECT_EQ(kSamples[i].name, rule.name) << "rule " << i;
    for (const std::string_view sample : kSamples[i].matches) {
      EXPECT_TRUE(matches(rule, sample)) << rule.name << " (rule " << i << ") does not match its sample " << sample;
      EXPECT_TRUE(literal_scan::find_candidates(sample).rules[i])
          << "the pre-check rules out " << rule.name << " (rule " << i << ") on its sample " << sample;
      EXPECT_TRUE(literal_scan::find_candidates_portable(sample).rules[i])
          << "the portable pre-check rules out " << rule.name << " (rule " << i << ") on its sample " << sample;
      const Redacted out = redact_line(sample);
      EXPECT_NE(out.text.find(marker(rule)), std::string::npos) << rule.name << ": " << sample << " -> " << out.text;
    }
  }
}

TEST(RuleRows, ThePreCheckNeverRulesOutARuleThatMatches) {
  for (const Samples& s : kSamples) {
    for (const std::string_view sample : s.matches) {
      const literal_scan::Candidates fast = literal_scan::find_candidates(sample);
      const literal_scan::Candidates portable = literal_scan::find_candidates_portable(sample);
      for (std::size_t i = 0; i < RULES.size(); ++i) {
        if (!matches(RULES[i], sample)) continue;
        EXPECT_TRUE(fast.rules[i]) << "the pre-check rules out rule " << i << " on " << sample;
        EXPECT_TRUE(portable.rules[i]) << "the portable pre-check rules out rule " << i << " on " << sample;
      }
    }
  }
}

}  // namespace
