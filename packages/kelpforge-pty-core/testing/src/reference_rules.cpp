#include "kelpforge_pty_core/redact/reference.hpp"

#include "redact/pattern_parts.hpp"

namespace kelpforge_pty_core::redact {
namespace {

using namespace parts;

// The rule table written the plain way: "\b" is a full word boundary, "\s" and "\S" the
// White_Space property and its complement; nothing possessive, nothing skipped. A token of
// a fixed prefix and an ASCII alphabet has ASCII edges (a letter of another script or an
// escape written out before it ends it), and the secret-named keys, URL passwords and
// base64 fields take the widened forms.
std::vector<Rule> build() {
  const std::string B = boundary();
  const std::string S(kSpace);
  const std::string NS(kNonSpace);
  const std::string begin = begin_key();
  const std::string end = end_key();
  const std::string TS = token_start();
  const std::string TB = token_boundary();

  std::vector<Rule> rules;
  auto add = [&](std::string pattern, std::string_view name, std::optional<std::string_view> replacement = {}) {
    rules.push_back(Rule{Regex(std::move(pattern)), name, replacement});
  };

  add(begin + ".*?" + end, "PRIVATE-KEY");
  add(begin, "PRIVATE-KEY");
  add(R"(PuTTY-User-Key-File-\d+:)" + S + "*" + NS + "+", "PUTTY-KEY");
  add(TS + "whsec_[A-Za-z0-9]{16,}" + TB, "STRIPE-WHSEC");
  add(TS + "(?:sk_live_|sk_test_|rk_live_|rk_test_)[A-Za-z0-9]{16,}" + TB, "STRIPE-KEY");
  add(TS + "(?:pk_live_|pk_test_)[A-Za-z0-9]{16,}" + TB, "STRIPE-PK");
  add(TS + "(?:ghp_|gho_|ghu_|ghs_|ghr_)[A-Za-z0-9]{20,}" + TB, "GH-TOKEN");
  add(TS + "github_pat_[A-Za-z0-9_]{20,}" + TB, "GH-TOKEN");
  add(TS + R"(glpat-[A-Za-z0-9_\-]{20,})" + TB, "GITLAB-TOKEN");
  add(TS + "(?:AKIA|ASIA)[A-Z0-9]{16}" + TB, "AWS-KEY");
  add("(?i)(aws_secret_access_key)['\"]?" + S + "*[:=]" + S + R"(*['"]?[A-Za-z0-9/+=]{30,}['"]?)", "AWS-SECRET",
      "$1=[REDACTED-AWS-SECRET]");
  add(TS + R"((?:xoxb-|xoxa-|xoxp-|xoxr-|xoxs-)[A-Za-z0-9\-]{10,})" + TB, "SLACK-TOKEN");
  add(TS + R"(xapp-[A-Za-z0-9\-]{10,})" + TB, "SLACK-TOKEN");
  add(TS + R"(AIza[A-Za-z0-9_\-]{35})" + TB, "GOOGLE-API");
  add(TS + R"(ya29\.[A-Za-z0-9_\-]{20,})" + TB, "GOOGLE-OAUTH");
  add("Bearer" + S + R"(+[A-Za-z0-9_.\-+/=]{16,})", "BEARER", "Bearer [REDACTED-BEARER]");
  add(TS + R"(sk-(?:(?:proj|ant|live|test)-)?[A-Za-z0-9_\-]{20,})" + TB, "API-KEY");
  add(TS + R"(eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})" + TB, "JWT");
  add("((?<![A-Za-z0-9])_auth(?![A-Za-z0-9_])|_authToken|_password)" + S + "*=" + S + "*" + NS + "+", "NPMRC",
      "$1=[REDACTED-NPMRC]");
  const std::string name = "[A-Za-z0-9_]*(?:SECRET|TOKEN|API[_-]?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL)[A-Za-z0-9_]*";
  add("(?i)" + B + "(" + name + ")" + S + "*[:=]" + S + "*(?:(?:\"[^\"\\n]*\"|'[^'\\n]*')(?![^" + S + ",;)}\\]])" + NS + "*|[^" + S +
          R"(\[])" + NS + "*)",
      "ENV-SECRET", "$1=[REDACTED-ENV]");
  add("(?i)(--?password[ =])" + S + "*[^" + S + R"(\[])" + NS + "*", "PASSWORD", "$1[REDACTED-PASSWORD]");
  add(TS + R"(([A-Za-z][A-Za-z0-9+.\-]*://[^)" + S + ":@/]*):([^" + S + "@/]+)@", "DSN-CRED", "$1:[REDACTED-DSN-PW]@");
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
  // Secret-named keys as tools print them: the value alone goes.
  const std::string member = "[\"'][A-Za-z0-9_\\-]*?" + std::string(kMemberKeyword) + "(?!" +
                             std::string(kNotSecretAfterKeyword) + ")[A-Za-z0-9_\\-]*[\"']" + S + "*[:=]" + S + "*";
  add("(?i)(?|(" + member + "\")(?!\\[)(?:[^\"\\\\\\n]|\\\\.)+(?=\")|(" + member +
          "')(?!\\[)(?:[^'\\\\\\n]|\\\\.)+(?='))",
      "ENV-SECRET", "$1[REDACTED-ENV]");
  add("(?i)([\"'][A-Za-z0-9_\\-]*(?:PASSWORD|PASSWD|PASSPHRASE)s?[\"']" + S + "*:" + S +
          "*)-?\\d+(?:\\.\\d+)?(?:e[+\\-]?\\d+)?(?![A-Za-z0-9_.])",
      "ENV-SECRET", "$1\"[REDACTED-ENV]\"");
  const std::string api_key_name = "[A-Za-z0-9_]*API-KEY[A-Za-z0-9_]*";
  add("(?i)" + B + "((?:" + name + "|" + api_key_name + ")[ ]*\\t[ \\t]*)[^" + S + R"(\[])" + NS + "*", "ENV-SECRET",
      "$1[REDACTED-ENV]");
  add("(?im)(^[ \\t]*(?:" + name + "|" + api_key_name + ")[ ]{2,})[^" + S + R"(\[])" + NS + "*(?=[ \t]*$)",
      "ENV-SECRET", "$1[REDACTED-ENV]");
  add("(?i)" + B + "((?:" + name + "|" + api_key_name + ")%(?:25)?3D)(?:(?!%(?:25)?26)[^" + S +
          "&\"'<>#\\[\\]])+",
      "ENV-SECRET", "$1[REDACTED-ENV]");
  add("(\"auth\"" + S + "*:" + S + "*\")(?=[a-z]*[A-Z0-9+/])[A-Za-z0-9+/]{8,}=*(?=\")", "BASIC-AUTH",
      "$1[REDACTED-BASIC-AUTH]");
  add("((?<![A-Za-z0-9_.\\-])[\"']?(?:client-key-data|tls\\.key)[\"']?" + S + "*:" + S +
          "*[\"']?)(?!DATA\\+OMITTED|REDACTED)[A-Za-z0-9+/]{16,}=*(?![A-Za-z0-9+/=.\\-])",
      "PRIVATE-KEY", "$1[REDACTED-PRIVATE-KEY]");
  return rules;
}

}  // namespace

const std::vector<Rule>& reference_rule_table() {
  static const std::vector<Rule> table = build();
  return table;
}

}  // namespace kelpforge_pty_core::redact
