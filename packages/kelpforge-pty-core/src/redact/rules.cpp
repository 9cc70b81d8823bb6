#include "kelpforge_pty_core/redact/rules.hpp"

#include "redact/pattern_parts.hpp"

namespace kelpforge_pty_core::redact {
namespace {

using namespace parts;

// The patterns keep every search linear in the text:
//  - a run that cannot end in the character that follows it is possessive;
//  - a private-key block whose end line never comes skips the rest of the line at once,
//    since no later begin line before that point can find an end either;
//  - a secret-named variable takes its whole name run and checks the keyword with a
//    look-ahead, instead of trying every split of the name;
//  - a URL scheme run that is not followed by "://" and a password skips ahead past itself;
//  - so does the first segment of a JSON Web Token that the rest of the token does not
//    follow: every later start inside that segment would read up to the same point and
//    fail there too ("-eyJ-eyJ-eyJ….").
// Possessive runs that the rest of a pattern can still reject report how far they read
// (kRunRead), so that a search that reads far more than its text stops and fails closed.
std::vector<Rule> build() {
  const std::string R(kRunRead);
  const std::string B = boundary();
  const std::string SW = start_of_word();
  const std::string EW = end_of_word();
  const std::string S(kSpace);
  const std::string NS(kNonSpace);
  const std::string begin = begin_key();
  const std::string end = end_key();

  std::vector<Rule> rules;
  rules.reserve(kRuleCount);
  auto add = [&](std::string pattern, std::string_view name, std::optional<std::string_view> replacement = {}) {
    rules.push_back(Rule{Regex(std::move(pattern)), name, replacement});
  };

  add(begin + "(?:.*?" + end + "|.*+(*SKIP)(*FAIL))", "PRIVATE-KEY");
  add(begin, "PRIVATE-KEY");
  add(R"(PuTTY-User-Key-File-\d++:)" + S + "*+" + NS + "+", "PUTTY-KEY");
  add(SW + "whsec_[A-Za-z0-9]{16,}+" + EW, "STRIPE-WHSEC");
  add(SW + "[sr]k_(?:live|test)_[A-Za-z0-9]{16,}+" + EW, "STRIPE-KEY");
  add(SW + "pk_(?:live|test)_[A-Za-z0-9]{16,}+" + EW, "STRIPE-PK");
  add(SW + "gh[pousr]_[A-Za-z0-9]{20,}+" + EW, "GH-TOKEN");
  add(SW + "github_pat_[A-Za-z0-9_]{20,}+" + EW, "GH-TOKEN");
  add(SW + R"(glpat-[A-Za-z0-9_\-]{20,})" + B, "GITLAB-TOKEN");
  add(SW + "A[KS]IA[A-Z0-9]{16}" + EW, "AWS-KEY");
  // A quote may close the name, as in a JSON or Python member.
  add("(?i)(aws_secret_access_key)['\"]?" + S + "*+[:=]" + S + R"(*+['"]?[A-Za-z0-9/+=]{30,}['"]?)", "AWS-SECRET",
      "$1=[REDACTED-AWS-SECRET]");
  add(SW + R"(xox[baprs]-[A-Za-z0-9\-]{10,})" + B, "SLACK-TOKEN");
  add(SW + R"(xapp-[A-Za-z0-9\-]{10,})" + B, "SLACK-TOKEN");
  add(SW + R"(AIza[A-Za-z0-9_\-]{35})" + B, "GOOGLE-API");
  add(SW + R"(ya29\.[A-Za-z0-9_\-]{20,})" + B, "GOOGLE-OAUTH");
  add("Bearer" + S + R"(++[A-Za-z0-9_.\-+/=]{16,})", "BEARER", "Bearer [REDACTED-BEARER]");
  add(SW + R"(sk-(?:(?:proj|ant|live|test)-)?[A-Za-z0-9_\-]{20,})" + B, "API-KEY");
  add(SW + R"(eyJ[A-Za-z0-9_\-]{8,}+)" + R + R"((*SKIP)\.[A-Za-z0-9_\-]{8,}+)" + R + R"(\.[A-Za-z0-9_\-]{8,})" + B,
      "JWT");
  add("(_authToken|_password)" + S + "*+=" + S + "*+" + NS + "+", "NPMRC", "$1=[REDACTED-NPMRC]");
  // A quote may close the name, as in a JSON or Python member; the value must then be a
  // quoted text that is no marker ("count_tokens": 3 and "token": "[REDACTED-…]" stay).
  add("(?i)" + SW +
          "((?=[A-Za-z0-9_]*?(?:SECRET|TOKEN|API_?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL))[A-Za-z0-9_]*+"
          "|[A-Za-z0-9_]*+(?<=API)-KEY[A-Za-z0-9_]*+)"
          "(?:['\"]" + S + "*+[:=]" + S + "*+(?=['\"](?!\\[))|" + S + "*+[:=]" + S + "*+)[^" + S + R"(\[])" +
          NS + "*",
      "ENV-SECRET", "$1=[REDACTED-ENV]");
  add("(?i)(--?password[ =])" + S + "*+[^" + S + R"(\[])" + NS + "*", "PASSWORD", "$1[REDACTED-PASSWORD]");
  // URL schemes are case-insensitive: "POSTGRES://" is "postgres://".
  add(SW + R"(([A-Za-z][A-Za-z0-9+.\-]*+)" + R + R"((*SKIP)://[^)" + S + ":@/]++" + R + "):([^" + S + "@/]++" + R + ")@",
      "DSN-CRED", "$1:[REDACTED-DSN-PW]@");

  // Everyday credential forms the rules above miss. Each keeps what names the credential
  // and replaces only the credential; a value that is already a marker stays.
  //  - an HTTP basic authorization, as a header, a curl header option or a JSON member;
  add("(?i)(" + SW + "(?:proxy-)?authorization['\"]?" + S + "*+[:=]" + S + "*+['\"]?" + S + "*+basic)" + S +
          "++[A-Za-z0-9+/]{4,}+=*+",
      "BASIC-AUTH", "$1 [REDACTED-BASIC-AUTH]");
  //  - curl's user option, "-u user:password" or "--user user:password", quoted or not;
  //    the user name starts with a letter or digit, so "date -u +%H:%M" stays;
  const std::string user_option = "(?:-u" + S + "*+|--user(?:" + S + "++|=))";
  const std::string user = "[A-Za-z0-9][A-Za-z0-9._@\\-]*+:";
  add("(?<!" + NS + ")(?|(" + user_option + "'" + user + ")[^'\\[][^']*+|(" + user_option + "\"" + user +
          ")[^\"\\[][^\"]*+|(" + user_option + user + ")[^" + S + "'\"\\[]" + NS + "*+)",
      "CURL-USER", "$1[REDACTED-PASSWORD]");
  //  - a .netrc entry: "machine host login name password secret" on one line, or a line
  //    that holds only "password secret".
  //    The two optional parts may be given back (a host or login named "password" is still a
  //    host or login), which costs at most four tries at a start.
  add("(?i)(" + SW + "(?:machine|login|default)(?:" + S + "++" + NS + "++)?" + S + "++(?:login" + S + "++" + NS +
          "++" + S + "++)?password" + S + "++)[^" + S + R"(\[])" + NS + "*+",
      "NETRC", "$1[REDACTED-NETRC]");
  add("(?im)(^[ \t]*+password[ \t]++)[^" + S + R"(\[])" + NS + "*+(?=[ \t]*+$)", "NETRC", "$1[REDACTED-NETRC]");
  return rules;
}

}  // namespace

const std::vector<Rule>& rule_table() {
  static const std::vector<Rule> table = build();
  return table;
}

}  // namespace kelpforge_pty_core::redact
