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
  const std::string TS = token_start();
  const std::string TE = token_end();
  const std::string TB = token_boundary();

  std::vector<Rule> rules;
  rules.reserve(kRuleCount);
  auto add = [&](std::string pattern, std::string_view name, std::optional<std::string_view> replacement = {}) {
    rules.push_back(Rule{Regex(std::move(pattern)), name, replacement});
  };

  add(begin + "(?:.*?" + end + "|.*+(*SKIP)(*FAIL))", "PRIVATE-KEY");
  add(begin, "PRIVATE-KEY");
  add(R"(PuTTY-User-Key-File-\d++:)" + S + "*+" + NS + "+", "PUTTY-KEY");
  add(TS + "whsec_[A-Za-z0-9]{16,}+" + TE, "STRIPE-WHSEC");
  add(TS + "[sr]k_(?:live|test)_[A-Za-z0-9]{16,}+" + TE, "STRIPE-KEY");
  add(TS + "pk_(?:live|test)_[A-Za-z0-9]{16,}+" + TE, "STRIPE-PK");
  add(TS + "gh[pousr]_[A-Za-z0-9]{20,}+" + TE, "GH-TOKEN");
  add(TS + "github_pat_[A-Za-z0-9_]{20,}+" + TE, "GH-TOKEN");
  add(TS + R"(glpat-[A-Za-z0-9_\-]{20,})" + TB, "GITLAB-TOKEN");
  add(TS + "A[KS]IA[A-Z0-9]{16}" + TE, "AWS-KEY");
  // A quote may close the name, as in a JSON or Python member.
  add("(?i)(aws_secret_access_key)['\"]?" + S + "*+[:=]" + S + R"(*+['"]?[A-Za-z0-9/+=]{30,}['"]?)", "AWS-SECRET",
      "$1=[REDACTED-AWS-SECRET]");
  add(TS + R"(xox[baprs]-[A-Za-z0-9\-]{10,})" + TB, "SLACK-TOKEN");
  add(TS + R"(xapp-[A-Za-z0-9\-]{10,})" + TB, "SLACK-TOKEN");
  add(TS + R"(AIza[A-Za-z0-9_\-]{35})" + TB, "GOOGLE-API");
  add(TS + R"(ya29\.[A-Za-z0-9_\-]{20,})" + TB, "GOOGLE-OAUTH");
  add("Bearer" + S + R"(++[A-Za-z0-9_.\-+/=]{16,})", "BEARER", "Bearer [REDACTED-BEARER]");
  add(TS + R"(sk-(?:(?:proj|ant|live|test)-)?[A-Za-z0-9_\-]{20,})" + TB, "API-KEY");
  add(TS + R"(eyJ[A-Za-z0-9_\-]{8,}+)" + R + R"((*SKIP)\.[A-Za-z0-9_\-]{8,}+)" + R + R"(\.[A-Za-z0-9_\-]{8,})" + TB,
      "JWT");
  add("((?<![A-Za-z0-9])_auth(?![A-Za-z0-9_])|_authToken|_password)" + S + "*+=" + S + "*+" + NS + "+", "NPMRC",
      "$1=[REDACTED-NPMRC]");
  // A quoted value runs to its closing quote, white space and all ("a b c" goes whole);
  // without white space inside, that is where the value up to white space ends anyway.
  // A closing quote must end a word (white space, closing punctuation or the end after it),
  // so that a quote which opens the next key's name is not taken for it.
  const std::string value = "(?:(?:\"[^\"\\n]*+\"|'[^'\\n]*+')(?![^" + S + ",;)}\\]])" + R + NS + "*+|[^" + S +
                            R"(\[])" + NS + "*)";
  add("(?i)" + SW + "(" + secret_name() + ")" + S + "*+[:=]" + S + "*+" + value, "ENV-SECRET", "$1=[REDACTED-ENV]");
  add("(?i)(--?password[ =])" + S + "*+[^" + S + R"(\[])" + NS + "*", "PASSWORD", "$1[REDACTED-PASSWORD]");
  // URL schemes are case-insensitive: "POSTGRES://" is "postgres://".
  // The user name may be empty ("redis://:password@host").
  add(TS + R"(([A-Za-z][A-Za-z0-9+.\-]*+)" + R + R"((*SKIP)://[^)" + S + ":@/]*+" + R + "):([^" + S + "@/]++" + R + ")@",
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

  // Secret-named keys in the forms tools print them. Each replaces the value alone and
  // keeps what stands around it, quotes included, so the text after it stays readable.
  //  - a JSON or Python member: a quoted name, a quoted value up to its closing quote. A
  //    name whose keyword is followed by a word that makes it a name of something else
  //    ("apiKeySource", "token_type", "tokenizer") is no secret's name;
  const std::string member_name = "[\"'](?=[A-Za-z0-9_\\-]*?" + std::string(kMemberKeyword) + "(?!" +
                                  std::string(kNotSecretAfterKeyword) + "))[A-Za-z0-9_\\-]++[\"']" + S + "*+[:=]" +
                                  S + "*+";
  add("(?i)(?|(" + member_name + "\")(?!\\[)(?:[^\"\\\\\\n]|\\\\.)++" + R + "(?=\")|(" + member_name +
          "')(?!\\[)(?:[^'\\\\\\n]|\\\\.)++" + R + "(?='))",
      "ENV-SECRET", "$1[REDACTED-ENV]");
  //  - a number under a quoted name that ends in a password keyword (it becomes a string);
  add("(?i)([\"'][A-Za-z0-9_\\-]*?(?:PASSWORD|PASSWD|PASSPHRASE)s?[\"']" + S + "*+:" + S +
          "*+)-?+\\d++(?:\\.\\d++)?+(?:e[+\\-]?+\\d++)?+(?![A-Za-z0-9_.])",
      "ENV-SECRET", "$1\"[REDACTED-ENV]\"");
  //  - a name and its value apart by a tab, as in a table that a secret store prints;
  add("(?i)" + SW + "(" + secret_name() + "[ ]*+\\t[ \\t]*+)[^" + S + R"(\[])" + NS + "*", "ENV-SECRET",
      "$1[REDACTED-ENV]");
  //  - a line of two columns apart by spaces: the name, two spaces or more, the value;
  add("(?im)(^[ \\t]*+" + secret_name() + "[ ]{2,}+)[^" + S + R"(\[])" + NS + "*+(?=[ \t]*+$)", "ENV-SECRET",
      "$1[REDACTED-ENV]");
  //  - a parameter percent-encoded inside another URL's parameter ("access_token%3D…"), up
  //    to the encoded "&" that ends it.
  add("(?i)" + SW + "(" + secret_name() + "%(?:25)?+3D)(?:(?!%(?:25)?+26)[^" + S + "&\"'<>#\\[\\]])++", "ENV-SECRET",
      "$1[REDACTED-ENV]");
  // Base64 credentials in the fields that hold them by name: a registry configuration's
  // "auth" (user and password), a kube configuration's client key and a secret's TLS key.
  // A value of lower-case letters alone is a word, no credential.
  add("(\"auth\"" + S + "*+:" + S + "*+\")(?=[a-z]*+[A-Z0-9+/])[A-Za-z0-9+/]{8,}+=*+(?=\")", "BASIC-AUTH",
      "$1[REDACTED-BASIC-AUTH]");
  add("((?<![A-Za-z0-9_.\\-])[\"']?+(?:client-key-data|tls\\.key)[\"']?+" + S + "*+:" + S +
          "*+[\"']?+)(?!DATA\\+OMITTED|REDACTED)[A-Za-z0-9+/]{16,}+=*+(?![A-Za-z0-9+/=.\\-])",
      "PRIVATE-KEY", "$1[REDACTED-PRIVATE-KEY]");
  return rules;
}

}  // namespace

const std::vector<Rule>& rule_table() {
  static const std::vector<Rule> table = build();
  return table;
}

}  // namespace kelpforge_pty_core::redact
