#include "kelpforge_pty_core/redact/reference.hpp"

#include "redact/pattern_parts.hpp"

namespace kelpforge_pty_core::redact {
namespace {

using namespace parts;

// The rule table written the plain way: "\b" is a full word boundary, "\s" and "\S" the
// White_Space property and its complement; nothing possessive, nothing skipped.
std::vector<Rule> build() {
  const std::string B = boundary();
  const std::string S(kSpace);
  const std::string NS(kNonSpace);
  const std::string begin = begin_key();
  const std::string end = end_key();

  std::vector<Rule> rules;
  rules.reserve(kRuleCount);
  auto add = [&](std::string pattern, std::string_view name, std::optional<std::string_view> replacement = {}) {
    rules.push_back(Rule{Regex(std::move(pattern)), name, replacement});
  };

  add(begin + ".*?" + end, "PRIVATE-KEY");
  add(begin, "PRIVATE-KEY");
  add(R"(PuTTY-User-Key-File-\d+:)" + S + "*" + NS + "+", "PUTTY-KEY");
  add(B + "whsec_[A-Za-z0-9]{16,}" + B, "STRIPE-WHSEC");
  add(B + "(?:sk_live_|sk_test_|rk_live_|rk_test_)[A-Za-z0-9]{16,}" + B, "STRIPE-KEY");
  add(B + "(?:pk_live_|pk_test_)[A-Za-z0-9]{16,}" + B, "STRIPE-PK");
  add(B + "(?:ghp_|gho_|ghu_|ghs_|ghr_)[A-Za-z0-9]{20,}" + B, "GH-TOKEN");
  add(B + "github_pat_[A-Za-z0-9_]{20,}" + B, "GH-TOKEN");
  add(B + R"(glpat-[A-Za-z0-9_\-]{20,})" + B, "GITLAB-TOKEN");
  add(B + "(?:AKIA|ASIA)[A-Z0-9]{16}" + B, "AWS-KEY");
  add("(?i)(aws_secret_access_key)['\"]?" + S + "*[:=]" + S + R"(*['"]?[A-Za-z0-9/+=]{30,}['"]?)", "AWS-SECRET",
      "$1=[REDACTED-AWS-SECRET]");
  add(B + R"((?:xoxb-|xoxa-|xoxp-|xoxr-|xoxs-)[A-Za-z0-9\-]{10,})" + B, "SLACK-TOKEN");
  add(B + R"(xapp-[A-Za-z0-9\-]{10,})" + B, "SLACK-TOKEN");
  add(B + R"(AIza[A-Za-z0-9_\-]{35})" + B, "GOOGLE-API");
  add(B + R"(ya29\.[A-Za-z0-9_\-]{20,})" + B, "GOOGLE-OAUTH");
  add("Bearer" + S + R"(+[A-Za-z0-9_.\-+/=]{16,})", "BEARER", "Bearer [REDACTED-BEARER]");
  add(B + R"(sk-(?:(?:proj|ant|live|test)-)?[A-Za-z0-9_\-]{20,})" + B, "API-KEY");
  add(B + R"(eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})" + B, "JWT");
  add("(_authToken|_password)" + S + "*=" + S + "*" + NS + "+", "NPMRC", "$1=[REDACTED-NPMRC]");
  add("(?i)" + B +
          "([A-Za-z0-9_]*(?:SECRET|TOKEN|API[_-]?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL)[A-Za-z0-9_]*)"
          "(?:['\"]" + S + "*[:=]" + S + "*(?=['\"](?!\\[))|" + S + "*[:=]" + S + "*)[^" + S + R"(\[])" + NS + "*",
      "ENV-SECRET", "$1=[REDACTED-ENV]");
  add("(?i)(--?password[ =])" + S + "*[^" + S + R"(\[])" + NS + "*", "PASSWORD", "$1[REDACTED-PASSWORD]");
  add(B + R"(([A-Za-z][A-Za-z0-9+.\-]*://[^)" + S + ":@/]+):([^" + S + "@/]+)@", "DSN-CRED", "$1:[REDACTED-DSN-PW]@");
  add("(?i)(" + B + "(?:proxy-)?authorization['\"]?" + S + "*[:=]" + S + "*['\"]?" + S + "*basic)" + S +
          "+[A-Za-z0-9+/]{4,}=*",
      "BASIC-AUTH", "$1 [REDACTED-BASIC-AUTH]");
  // "-u" or "--user" as a word of its own, a user name, ":" and the password: up to the
  // closing quote when the user name was quoted, else up to white space.
  const std::string option = "(?:-u" + S + "*|--user(?:" + S + "+|=))";
  const std::string user = "[A-Za-z0-9][A-Za-z0-9._@\\-]*:";
  add("(?<!" + NS + ")(?|(" + option + "'" + user + ")[^'\\[][^']*|(" + option + "\"" + user + ")[^\"\\[][^\"]*|(" +
          option + user + ")[^" + S + "'\"\\[]" + NS + "*)",
      "CURL-USER", "$1[REDACTED-PASSWORD]");
  add("(?i)(" + B + "(?:machine|login|default)(?:" + S + "+" + NS + "+)?" + S + "+(?:login" + S + "+" + NS + "+" + S +
          "+)?password" + S + "+)[^" + S + R"(\[])" + NS + "*",
      "NETRC", "$1[REDACTED-NETRC]");
  add("(?im)(^[ \t]*password[ \t]+)[^" + S + R"(\[])" + NS + "*(?=[ \t]*$)", "NETRC", "$1[REDACTED-NETRC]");
  return rules;
}

}  // namespace

const std::vector<Rule>& reference_rule_table() {
  static const std::vector<Rule> table = build();
  return table;
}

}  // namespace kelpforge_pty_core::redact
