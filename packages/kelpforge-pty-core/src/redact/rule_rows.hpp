#pragma once
// The redaction rules, one row each, in the order they apply: private keys, vendor tokens,
// bearer headers, JSON Web Tokens, npm credentials, secret-named variables, password
// options, URL passwords, then basic authorization, curl's user option, .netrc entries,
// the later forms of secret-named keys and base64 credentials in fields named for them.
//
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

#include <cstddef>
#include <iterator>
#include <string>

#include "redact/pattern_parts.hpp"
#include "redact/rule_row.hpp"

namespace kelpforge_pty_core::redact::rule_rows {

using namespace parts;

// A row names only the fields it uses and leaves the others to their defaults; g++ 12 warns
// about every member that a designated initializer leaves out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The keywords of secret names, as the pre-check looks for them.
inline constexpr Needs kSecretKeywords = {
    .any_of = {{"secret", 7}, {"token", 1}, {"api[_-]key", 2}, {"apikey", 2}, {"pass[wp]", 5}, {"credential", 1}}};
inline constexpr Needed kPassword = {"pass[wp]", 5};

// A value of the secret-named variable. A quoted value runs to its closing quote, white
// space and all ("a b c" goes whole); without white space inside, that is where the value
// up to white space ends anyway. A closing quote must end a word (white space, closing
// punctuation or the end after it), so that a quote which opens the next key's name is not
// taken for it.
inline std::string secret_value() {
  return cat({"(?:(?:\"[^\"\\n]*+\"|'[^'\\n]*+')(?![^", kSpace, ",;)}\\]])", kRunRead, kNonSpace, "*+|[^", kSpace,
              R"(\[])", kNonSpace, "*)"});
}
// curl's user option and a user name that starts with a letter or digit.
inline std::string user_option() { return cat({"(?:-u", kSpace, "*+|--user(?:", kSpace, "++|=))"}); }
inline constexpr std::string_view kCurlUser = "[A-Za-z0-9][A-Za-z0-9._@\\-]*+:";
// A quoted member name with a keyword that no word after it makes the name of something
// else ("apiKeySource", "token_type", "tokenizer"), then ":" or "=".
inline std::string member_name() {
  return cat({"[\"'](?=[A-Za-z0-9_\\-]*?", kMemberKeyword, "(?!", kNotSecretAfterKeyword,
              "))[A-Za-z0-9_\\-]++[\"']", kSpace, "*+[:=]", kSpace, "*+"});
}
// A value that does not begin with "[" (an earlier rule's marker), up to white space.
inline std::string plain_value(std::string_view run) { return cat({"[^", kSpace, R"(\[])", kNonSpace, run}); }

inline constexpr RuleRow kRows[] = {
    {.name = "PRIVATE-KEY",
     .pattern = [] { return cat({begin_key(), "(?:.*?", end_key(), "|.*+(*SKIP)(*FAIL))"}); },
     .needs = {.all_of = {{"-----BEGIN ", 0}, {"-----END ", 0}}},
     .matches = {"-----BEGIN RSA PRIVATE KEY-----MIIBOgIBAAJBAKj34-----END RSA PRIVATE KEY-----"},
     .misses = {"-----BEGIN PUBLIC KEY-----MFkw-----END PUBLIC KEY-----",
                "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----"}},
    {.name = "PRIVATE-KEY",
     .pattern = [] { return begin_key(); },
     .needs = {.any_of = {{"-----BEGIN ", 0}}},
     .matches = {"-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXktdjE"},
     .misses = {"-----BEGIN CERTIFICATE-----", "-----begin private key-----"}},
    {.name = "PUTTY-KEY",
     .pattern = [] { return cat({R"(PuTTY-User-Key-File-\d++:)", kSpace, "*+", kNonSpace, "+"}); },
     .needs = {.any_of = {{"PuTTY-User-Key", 2}}},
     .matches = {"PuTTY-User-Key-File-3: ssh-ed25519"},
     .misses = {"PuTTY-User-Key-File: ssh-rsa", "putty-user-key-file-2: ssh-rsa"}},
    {.name = "STRIPE-WHSEC",
     .pattern = [] { return cat({token_start(), "whsec_[A-Za-z0-9]{16,}+", token_end()}); },
     .needs = {.any_of = {{"whsec_", 5}}},
     .prefixes = {"whsec_"},
     .matches = {"whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"},
     .misses = {"whsec_short", "xwhsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"}},
    {.name = "STRIPE-KEY",
     .pattern = [] { return cat({token_start(), "[sr]k_(?:live|test)_[A-Za-z0-9]{16,}+", token_end()}); },
     .needs = {.any_of = {{"[srp]k_live_", 5}, {"[srp]k_test_", 5}}},
     .prefixes = {"sk_live_", "sk_test_", "rk_live_", "rk_test_"},
     .matches = {"sk_live_4eC39HqLyjWDarjtT1zdp7dc", "rk_test_51H8aBcDeFgHiJkLmNoPq"},
     .misses = {"sk_prod_4eC39HqLyjWDarjtT1zdp7dc", "pk_live_4eC39HqLyjWDarjtT1zdp7dc"}},
    {.name = "STRIPE-PK",
     .pattern = [] { return cat({token_start(), "pk_(?:live|test)_[A-Za-z0-9]{16,}+", token_end()}); },
     .needs = {.any_of = {{"[srp]k_live_", 5}, {"[srp]k_test_", 5}}},
     .prefixes = {"pk_live_", "pk_test_"},
     .matches = {"pk_test_TYooMQauvdEDq54NiTphI7jx"},
     .misses = {"sk_test_TYooMQauvdEDq54NiTphI7jx", "pk_test_short"}},
    {.name = "GH-TOKEN",
     .pattern = [] { return cat({token_start(), "gh[pousr]_[A-Za-z0-9]{20,}+", token_end()}); },
     .needs = {.any_of = {{"gh[pousr]_", 4}}},
     .prefixes = {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"},
     .matches = {"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"},
     .misses = {"ghx_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", "ghp_short"}},
    {.name = "GH-TOKEN",
     .pattern = [] { return cat({token_start(), "github_pat_[A-Za-z0-9_]{20,}+", token_end()}); },
     .needs = {.any_of = {{"github_pat_", 4}}},
     .prefixes = {"github_pat_"},
     .matches = {"github_pat_11ABCDEFG0123456789_abcdefghijkl"},
     .misses = {"github_pat_short"}},
    {.name = "GITLAB-TOKEN",
     .pattern = [] { return cat({token_start(), R"(glpat-[A-Za-z0-9_\-]{20,})", token_boundary()}); },
     .needs = {.any_of = {{"glpat-", 4}}},
     .prefixes = {"glpat-"},
     .matches = {"glpat-Abc123_def-456GHI789jk"},
     .misses = {"glpat-short", "glpat_Abc123def456GHI789jkl"}},
    {.name = "AWS-KEY",
     .pattern = [] { return cat({token_start(), "A[KS]IA[A-Z0-9]{16}", token_end()}); },
     .needs = {.any_of = {{"A[KS]IA", 7}}},
     .prefixes = {"AKIA", "ASIA"},
     .matches = {"AKIAIOSFODNN7EXAMPLE", "ASIAY34FZKBOKMUTVV7A"},
     .misses = {"AKIAIOSFODNN7EXAMPL", "akiaiosfodnn7example"}},
    // A quote may close the name, as in a JSON or Python member.
    {.name = "AWS-SECRET",
     .replacement = "$1=[REDACTED-AWS-SECRET]",
     .pattern =
         [] {
           return cat({"(?i)(aws_secret_access_key)['\"]?", kSpace, "*+[:=]", kSpace,
                       R"(*+['"]?[A-Za-z0-9/+=]{30,}['"]?)"});
         },
     .caseless = true,
     .needs = {.any_of = {{"aws_secret_access", 2}}},
     .matches = {"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                 "\"AWS_SECRET_ACCESS_KEY\": \"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\""},
     .misses = {"aws_secret_access_key = short", "aws_secret_access_key"}},
    {.name = "SLACK-TOKEN",
     .pattern = [] { return cat({token_start(), R"(xox[baprs]-[A-Za-z0-9\-]{10,})", token_boundary()}); },
     .needs = {.any_of = {{"xox[baprs]-", 6}}},
     .prefixes = {"xoxb-", "xoxa-", "xoxp-", "xoxr-", "xoxs-"},
     .matches = {"xoxb-123456789012-abcdefABCDEF"},
     .misses = {"xoxz-123456789012-abcdefABCDEF", "xoxb-short"}},
    {.name = "SLACK-TOKEN",
     .pattern = [] { return cat({token_start(), R"(xapp-[A-Za-z0-9\-]{10,})", token_boundary()}); },
     .needs = {.any_of = {{"xapp-", 6}}},
     .prefixes = {"xapp-"},
     .matches = {"xapp-1-A0123456789-abcdef"},
     .misses = {"xapp-short", "myxapp-1-A0123456789-abcdef"}},
    {.name = "GOOGLE-API",
     .pattern = [] { return cat({token_start(), R"(AIza[A-Za-z0-9_\-]{35})", token_boundary()}); },
     .needs = {.any_of = {{"AIza", 4}}},
     .prefixes = {"AIza"},
     .matches = {"AIzaSyA-1234567890abcdefghijklmnopqrstu"},
     .misses = {"AIzaSyA-1234567890abcdefghijklmnopqrst", "AIzaSyA-1234567890abcdefghijklmnopqrstuv"}},
    {.name = "GOOGLE-OAUTH",
     .pattern = [] { return cat({token_start(), R"(ya29\.[A-Za-z0-9_\-]{20,})", token_boundary()}); },
     .needs = {.any_of = {{"ya29.", 7}}},
     .prefixes = {"ya29."},
     .matches = {"ya29.a0AfH6SMBx1234567890abcdefghij"},
     .misses = {"ya29.short", "ya29-a0AfH6SMBx1234567890abcdefghij"}},
    {.name = "BEARER",
     .replacement = "Bearer [REDACTED-BEARER]",
     .pattern = [] { return cat({"Bearer", kSpace, R"(++[A-Za-z0-9_.\-+/=]{16,})"}); },
     .needs = {.any_of = {{"Bearer", 7}}},
     .matches = {"Authorization: Bearer abcdef0123456789ABCDEF"},
     .misses = {"bearer abcdef0123456789ABCDEF", "Bearer short"}},
    {.name = "API-KEY",
     .pattern =
         [] { return cat({token_start(), R"(sk-(?:(?:proj|ant|live|test)-)?[A-Za-z0-9_\-]{20,})", token_boundary()}); },
     .needs = {.any_of = {{"sk-", 5}}},
     .prefixes = {"sk-"},
     .matches = {"sk-proj-abcdefghijklmnopqrstuvwx1234", "sk-ant-api03-abcdefghijklmnopqrstuvwx"},
     .misses = {"sk-short", "task-abcdefghijklmnopqrstuvwxyz"}},
    {.name = "JWT",
     .pattern =
         [] {
           return cat({token_start(), R"(eyJ[A-Za-z0-9_\-]{8,}+)", kRunRead, R"((*SKIP)\.[A-Za-z0-9_\-]{8,}+)", kRunRead,
                       R"(\.[A-Za-z0-9_\-]{8,})", token_boundary()});
         },
     .needs = {.any_of = {{"eyJ", 6}}},
     .prefixes = {"eyJ"},
     .matches = {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"},
     .misses = {"eyJhbGciOiJIUzI1NiJ9.short.dozjgNryP4J3jVmNHl0w5N", "eyJhbGci.eyJzdWIi"}},
    {.name = "NPMRC",
     .replacement = "$1=[REDACTED-NPMRC]",
     .pattern =
         [] {
           return cat({"((?<![A-Za-z0-9])_auth(?![A-Za-z0-9_])|_authToken|_password)", kSpace, "*+=", kSpace, "*+",
                       kNonSpace, "+"});
         },
     .needs = {.any_of = {{"_auth", 5}, {"_password", 3}}},
     .matches = {"//registry.npmjs.org/:_authToken=npm_abcdef0123456789", "_auth = dXNlcjpwYXNz"},
     .misses = {"_authTokens=abcdef", "_password: hunter2"}},
    // A value that does not start with "[" (so a value that an earlier rule already
    // replaced stays), up to white space or, quoted, to its closing quote.
    {.name = "ENV-SECRET",
     .replacement = "$1=[REDACTED-ENV]",
     .pattern =
         [] {
           return cat({"(?i)", start_of_word(), "(", secret_name(), ")", kSpace, "*+[:=]", kSpace, "*+",
                       secret_value()});
         },
     .caseless = true,
     .needs = kSecretKeywords,
     .check = Check::SecretName,
     .matches = {"export GITHUB_TOKEN=abc123def456", "DB_PASSWORD: hunter2", "X-API-KEY: \"a b c\""},
     .misses = {"\"tokens\": 5", "token count 5", "SECRET=[REDACTED]"}},
    {.name = "PASSWORD",
     .replacement = "$1[REDACTED-PASSWORD]",
     .pattern = [] { return cat({"(?i)(--?password[ =])", kSpace, "*+", plain_value("*")}); },
     .caseless = true,
     .needs = {.any_of = {{"-password", 4}}},
     .matches = {"mysql --password hunter2", "-Password hunter2"},
     .misses = {"--password [REDACTED]", "--passwords hunter2"}},
    // URL schemes are case-insensitive: "POSTGRES://" is "postgres://".
    // The user name may be empty ("redis://:password@host").
    {.name = "DSN-CRED",
     .replacement = "$1:[REDACTED-DSN-PW]@",
     .pattern =
         [] {
           return cat({token_start(), R"(([A-Za-z][A-Za-z0-9+.\-]*+)", kRunRead, R"((*SKIP)://[^)", kSpace, ":@/]*+",
                       kRunRead, "):([^", kSpace, "@/]++", kRunRead, ")@"});
         },
     .needs = {.any_of = {{"://", 3}}},
     .check = Check::UrlPassword,
     .matches = {"postgres://admin:s3cr3tpass@db.example.com:5432/app", "redis://:hunter2@cache"},
     .misses = {"https://example.com/a:b@c", "https://user@host"}},

    // Everyday credential forms the rules above miss. Each keeps what names the credential
    // and replaces only the credential; a value that is already a marker stays.
    //  - an HTTP basic authorization, as a header, a curl header option or a JSON member;
    {.name = "BASIC-AUTH",
     .replacement = "$1 [REDACTED-BASIC-AUTH]",
     .pattern =
         [] {
           return cat({"(?i)(", start_of_word(), "(?:proxy-)?authorization['\"]?", kSpace, "*+[:=]", kSpace,
                       "*+['\"]?", kSpace, "*+basic)", kSpace, "++[A-Za-z0-9+/]{4,}+=*+"});
         },
     .caseless = true,
     .needs = {.any_of = {{"authorization", 2}}},
     .matches = {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "\"proxy-authorization\": \"basic dXNlcjpw\""},
     .misses = {"Authorization: Bearer abcdef0123456789ABCDEF", "Authorization: Basic"}},
    //  - curl's user option, "-u user:password" or "--user user:password", quoted or not;
    //    the user name starts with a letter or digit, so "date -u +%H:%M" stays;
    {.name = "CURL-USER",
     .replacement = "$1[REDACTED-PASSWORD]",
     .pattern =
         [] {
           return cat({"(?<!", kNonSpace, ")(?|(", user_option(), "'", kCurlUser, ")[^'\\[][^']*+|(", user_option(),
                       "\"", kCurlUser, ")[^\"\\[][^\"]*+|(", user_option(), kCurlUser, ")[^", kSpace, "'\"\\[]",
                       kNonSpace, "*+)"});
         },
     .needs = {.any_of = {{"-u", 0}}},
     .matches = {"curl -u admin:hunter2 https://example.com", "curl --user 'admin:two words' x"},
     .misses = {"date -u +%H:%M", "curl -u admin:[REDACTED]"}},
    //  - a .netrc entry: "machine host login name password secret" on one line, or a line
    //    that holds only "password secret".
    //    The two optional parts may be given back (a host or login named "password" is still a
    //    host or login), which costs at most four tries at a start.
    {.name = "NETRC",
     .replacement = "$1[REDACTED-NETRC]",
     .pattern =
         [] {
           return cat({"(?i)(", start_of_word(), "(?:machine|login|default)(?:", kSpace, "++", kNonSpace, "++)?",
                       kSpace, "++(?:login", kSpace, "++", kNonSpace, "++", kSpace, "++)?password", kSpace, "++)",
                       plain_value("*+")});
         },
     .caseless = true,
     .needs = {.any_of = {kPassword}},
     .matches = {"machine example.com login alice password hunter2", "default login bob password hunter2"},
     .misses = {"machine example.com login alice", "machine example.com password [REDACTED]"}},
    {.name = "NETRC",
     .replacement = "$1[REDACTED-NETRC]",
     .pattern = [] { return cat({"(?im)(^[ \t]*+password[ \t]++)", plain_value("*+"), "(?=[ \t]*+$)"}); },
     .caseless = true,
     .needs = {.any_of = {kPassword}},
     .matches = {"password hunter2", "  PASSWORD\thunter2  "},
     .misses = {"password hunter2 extra", "the password hunter2"}},

    // Secret-named keys in the forms tools print them. Each replaces the value alone and
    // keeps what stands around it, quotes included, so the text after it stays readable.
    //  - a JSON or Python member: a quoted name, a quoted value up to its closing quote. A
    //    name whose keyword is followed by a word that makes it a name of something else
    //    ("apiKeySource", "token_type", "tokenizer") is no secret's name;
    {.name = "ENV-SECRET",
     .replacement = "$1[REDACTED-ENV]",
     .pattern =
         [] {
           return cat({"(?i)(?|(", member_name(), "\")(?!\\[)(?:[^\"\\\\\\n]|\\\\.)++", kRunRead, "(?=\")|(",
                       member_name(), "')(?!\\[)(?:[^'\\\\\\n]|\\\\.)++", kRunRead, "(?='))"});
         },
     .caseless = true,
     .needs = kSecretKeywords,
     .check = Check::QuotedMember,
     .matches = {"{\"api_key\": \"abc123\"}", "{'client_secret': 'a b c'}"},
     .misses = {"{\"token_type\": \"Bearer\"}", "{\"apiKeySource\": \"none\"}"}},
    //  - a number under a quoted name that ends in a password keyword (it becomes a string);
    {.name = "ENV-SECRET",
     .replacement = "$1\"[REDACTED-ENV]\"",
     .pattern =
         [] {
           return cat({"(?i)([\"'][A-Za-z0-9_\\-]*?(?:PASSWORD|PASSWD|PASSPHRASE)s?[\"']", kSpace, "*+:", kSpace,
                       "*+)-?+\\d++(?:\\.\\d++)?+(?:e[+\\-]?+\\d++)?+(?![A-Za-z0-9_.])"});
         },
     .caseless = true,
     .needs = {.any_of = {kPassword}},
     .check = Check::QuotedNumber,
     .matches = {"{\"db_password\": 12345678}", "{\"passphrase\": -1.5e3}"},
     .misses = {"{\"password_length\": 12}", "{\"db_password\": 12abc}"}},
    //  - a name and its value apart by a tab, as in a table that a secret store prints;
    {.name = "ENV-SECRET",
     .replacement = "$1[REDACTED-ENV]",
     .pattern = [] { return cat({"(?i)", start_of_word(), "(", secret_name(), "[ ]*+\\t[ \\t]*+)", plain_value("*")}); },
     .caseless = true,
     .needs = kSecretKeywords,
     .check = Check::TabColumn,
     .matches = {"API_TOKEN\tabc123def456"},
     .misses = {"API_TOKEN\t[hidden]", "API_NAME\tabc123def456"}},
    //  - a line of two columns apart by spaces: the name, two spaces or more, the value;
    {.name = "ENV-SECRET",
     .replacement = "$1[REDACTED-ENV]",
     .pattern =
         [] { return cat({"(?im)(^[ \\t]*+", secret_name(), "[ ]{2,}+)", plain_value("*+"), "(?=[ \t]*+$)"}); },
     .caseless = true,
     .needs = kSecretKeywords,
     .check = Check::SpacedColumn,
     .matches = {"DB_PASSWORD    hunter2"},
     .misses = {"DB_PASSWORD hunter2", "DB_PASSWORD    hunter2 and more"}},
    //  - a parameter percent-encoded inside another URL's parameter ("access_token%3D…"), up
    //    to the encoded "&" that ends it.
    {.name = "ENV-SECRET",
     .replacement = "$1[REDACTED-ENV]",
     .pattern =
         [] {
           return cat({"(?i)", start_of_word(), "(", secret_name(), "%(?:25)?+3D)(?:(?!%(?:25)?+26)[^", kSpace,
                       "&\"'<>#\\[\\]])++"});
         },
     .caseless = true,
     .needs = kSecretKeywords,
     .check = Check::EncodedParameter,
     .matches = {"https://example.com/cb?next=%2Flogin%3Faccess_token%3Dabc123def%26x%3D1"},
     .misses = {"access_token%3D[x]", "access_token%26abc"}},
    // Base64 credentials in the fields that hold them by name: a registry configuration's
    // "auth" (user and password), a kube configuration's client key and a secret's TLS key.
    // A value of lower-case letters alone is a word, no credential.
    {.name = "BASIC-AUTH",
     .replacement = "$1[REDACTED-BASIC-AUTH]",
     .pattern =
         [] {
           return cat({"(\"auth\"", kSpace, "*+:", kSpace,
                       "*+\")(?=[a-z]*+[A-Z0-9+/])[A-Za-z0-9+/]{8,}+=*+(?=\")"});
         },
     .needs = {.any_of = {{"auth\"", 2}}},
     .matches = {"{\"auths\":{\"registry.example.com\":{\"auth\":\"dXNlcjpwYXNzd29yZA==\"}}}"},
     .misses = {"{\"auth\":\"basicauthentication\"}", "{\"auth\":\"dXNl\"}"}},
    {.name = "PRIVATE-KEY",
     .replacement = "$1[REDACTED-PRIVATE-KEY]",
     .pattern =
         [] {
           return cat({"((?<![A-Za-z0-9_.\\-])[\"']?+(?:client-key-data|tls\\.key)[\"']?+", kSpace, "*+:", kSpace,
                       "*+[\"']?+)(?!DATA\\+OMITTED|REDACTED)[A-Za-z0-9+/]{16,}+=*+(?![A-Za-z0-9+/=.\\-])"});
         },
     .needs = {.any_of = {{"key-data", 2}, {"s.key", 1}}},
     .matches = {"    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQo=",
                 "  tls.key: LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0t"},
     .misses = {"    client-key-data: DATA+OMITTED", "    client-key-data: c2hvcnQ="}},
};

#pragma GCC diagnostic pop

inline constexpr std::size_t kCount = std::size(kRows);

// Every row names what gates it and shows what it catches.
consteval bool every_row_is_gated_and_shown() {
  for (const RuleRow& row : kRows) {
    if (row.needs.any_of.empty() && row.needs.all_of.empty()) return false;
    if (row.matches.empty() || row.misses.empty()) return false;
  }
  return true;
}
static_assert(every_row_is_gated_and_shown(), "a rule row needs a text for the pre-check, samples it matches and misses");

// The row whose check is `check`; there is exactly one.
consteval std::size_t row_with(Check check) {
  std::size_t found = kCount;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kRows[i].check != check) continue;
    if (found != kCount) return kCount;
    found = i;
  }
  return found;
}

}  // namespace kelpforge_pty_core::redact::rule_rows
