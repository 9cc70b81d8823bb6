// Every rule of the table, the SSN pass and the card pass: what each catches, what each
// leaves alone, the exact replacement text and the hit list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "redaction_case.hpp"
#include "kelpforge_pty_core/redact/redact_pans.hpp"
#include "kelpforge_pty_core/redact/redact_ssns.hpp"
#include "kelpforge_pty_core/redact/rules.hpp"

namespace {

using kelpforge_pty_core::redact::redact_line;
using kelpforge_pty_core::redact::Rule;
using kelpforge_pty_core::redact::RULES;

const std::string k36 = "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";  // 36 alphanumerics
const std::string k40 = k36 + "S9t0";

using Case = kelpforge_pty_core::testing::RedactionCase;
using kelpforge_pty_core::testing::case_name;
using kelpforge_pty_core::testing::RedactLine;

// Every table of redact_line cases (here and in the other redaction tests) runs through this.
TEST_P(RedactLine, RedactsExactly) {
  const Case& c = GetParam();
  const auto got = redact_line(c.in);
  EXPECT_EQ(got.text, c.want) << "input: " << c.in;
  EXPECT_EQ(got.hits, c.hits) << "input: " << c.in;
}

const std::vector<Case> kCases = {
    // 1, 2: private keys
    {"key_block", "key: -----BEGIN PRIVATE KEY-----MIIEvQIBADANBg-----END PRIVATE KEY----- done",
     "key: [REDACTED-PRIVATE-KEY] done", {"PRIVATE-KEY"}},
    {"key_block_mixed_types", "-----BEGIN RSA PRIVATE KEY-----abc-----END EC PRIVATE KEY-----",
     "[REDACTED-PRIVATE-KEY]", {"PRIVATE-KEY"}},
    {"key_block_each_type",
     "-----BEGIN OPENSSH PRIVATE KEY-----a-----END OPENSSH PRIVATE KEY----- "
     "-----BEGIN ENCRYPTED PRIVATE KEY-----b-----END ENCRYPTED PRIVATE KEY----- "
     "-----BEGIN DSA PRIVATE KEY-----c-----END PGP PRIVATE KEY-----",
     "[REDACTED-PRIVATE-KEY] [REDACTED-PRIVATE-KEY] [REDACTED-PRIVATE-KEY]", {"PRIVATE-KEY"}},
    {"key_blocks_are_lazy",
     "-----BEGIN PRIVATE KEY-----a-----END PRIVATE KEY----- mid -----BEGIN PRIVATE KEY-----b-----END PRIVATE KEY-----",
     "[REDACTED-PRIVATE-KEY] mid [REDACTED-PRIVATE-KEY]", {"PRIVATE-KEY"}},
    {"key_begin_alone", "-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXktdjE",
     "[REDACTED-PRIVATE-KEY] b3BlbnNzaC1rZXktdjE", {"PRIVATE-KEY"}},
    {"key_block_not_across_line_feed", "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----",
     "[REDACTED-PRIVATE-KEY]\nabc\n-----END PRIVATE KEY-----", {"PRIVATE-KEY"}},
    {"public_key_stays", "-----BEGIN PUBLIC KEY-----MFkw-----END PUBLIC KEY-----",
     "-----BEGIN PUBLIC KEY-----MFkw-----END PUBLIC KEY-----", {}},
    {"key_label_is_case_sensitive", "-----begin private key-----", "-----begin private key-----", {}},
    {"key_unknown_type_stays", "-----BEGIN X509 PRIVATE KEY-----", "-----BEGIN X509 PRIVATE KEY-----", {}},
    {"pgp_key_block", "k -----BEGIN PGP PRIVATE KEY BLOCK-----lQOYBF-----END PGP PRIVATE KEY BLOCK----- z",
     "k [REDACTED-PRIVATE-KEY] z", {"PRIVATE-KEY"}},
    {"pgp_key_begin_alone", "-----BEGIN PGP PRIVATE KEY BLOCK----- lQOYBF", "[REDACTED-PRIVATE-KEY] lQOYBF",
     {"PRIVATE-KEY"}},
    {"pgp_public_key_stays", "-----BEGIN PGP PUBLIC KEY BLOCK-----mQINBF-----END PGP PUBLIC KEY BLOCK-----",
     "-----BEGIN PGP PUBLIC KEY BLOCK-----mQINBF-----END PGP PUBLIC KEY BLOCK-----", {}},

    // 3: PuTTY
    {"putty", "PuTTY-User-Key-File-3: ssh-ed25519 rest", "[REDACTED-PUTTY-KEY] rest", {"PUTTY-KEY"}},
    {"putty_no_space", "PuTTY-User-Key-File-2:ssh-rsa", "[REDACTED-PUTTY-KEY]", {"PUTTY-KEY"}},
    {"putty_case_sensitive", "putty-user-key-file-2: ssh-rsa", "putty-user-key-file-2: ssh-rsa", {}},
    {"putty_needs_version", "PuTTY-User-Key-File-: ssh-rsa", "PuTTY-User-Key-File-: ssh-rsa", {}},

    // 4-6: Stripe
    {"stripe_whsec", "secret whsec_" + k36 + ".", "secret [REDACTED-STRIPE-WHSEC].", {"STRIPE-WHSEC"}},
    {"stripe_whsec_short", "whsec_" + k36.substr(0, 15), "whsec_" + k36.substr(0, 15), {}},
    {"stripe_whsec_glued", "xwhsec_" + k36, "xwhsec_" + k36, {}},
    {"stripe_whsec_word_after", "whsec_" + k36 + "_x", "whsec_" + k36 + "_x", {}},
    {"stripe_sk_live", "sk_live_" + k36.substr(0, 24), "[REDACTED-STRIPE-KEY]", {"STRIPE-KEY"}},
    {"stripe_rk_test", "(rk_test_" + k36.substr(0, 16) + ")", "([REDACTED-STRIPE-KEY])", {"STRIPE-KEY"}},
    {"stripe_unknown_mode", "sk_prod_" + k36, "sk_prod_" + k36, {}},
    {"stripe_pk", "pk_test_" + k36.substr(0, 24), "[REDACTED-STRIPE-PK]", {"STRIPE-PK"}},
    {"stripe_pk_short", "pk_live_abc", "pk_live_abc", {}},

    // 7, 8: GitHub
    {"gh_each_kind", "ghp_" + k36 + " gho_" + k36 + " ghu_" + k36 + " ghs_" + k36 + " ghr_" + k36,
     "[REDACTED-GH-TOKEN] [REDACTED-GH-TOKEN] [REDACTED-GH-TOKEN] [REDACTED-GH-TOKEN] [REDACTED-GH-TOKEN]",
     {"GH-TOKEN"}},
    {"gh_both_forms", "a ghp_" + k36 + " b github_pat_11ABCDEFG0_" + k40 + " c",
     "a [REDACTED-GH-TOKEN] b [REDACTED-GH-TOKEN] c", {"GH-TOKEN"}},
    {"gh_unknown_kind", "ghx_" + k36, "ghx_" + k36, {}},
    {"gh_too_short", "ghp_" + k36.substr(0, 19), "ghp_" + k36.substr(0, 19), {}},

    // 9: GitLab; a trailing hyphen is not part of the token
    {"gitlab", "glpat-" + k36.substr(0, 20), "[REDACTED-GITLAB-TOKEN]", {"GITLAB-TOKEN"}},
    {"gitlab_trailing_hyphen", "glpat-" + k36.substr(0, 20) + "- x", "[REDACTED-GITLAB-TOKEN]- x", {"GITLAB-TOKEN"}},
    {"gitlab_short", "glpat-" + k36.substr(0, 19), "glpat-" + k36.substr(0, 19), {}},

    // 10, 11: AWS
    {"aws_akia", "id AKIAIOSFODNN7EXAMPLE end", "id [REDACTED-AWS-KEY] end", {"AWS-KEY"}},
    {"aws_asia", "ASIAIOSFODNN7EXAMPLE", "[REDACTED-AWS-KEY]", {"AWS-KEY"}},
    {"aws_id_15", "AKIAIOSFODNN7EXAMPL", "AKIAIOSFODNN7EXAMPL", {}},
    {"aws_id_17", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX", {}},
    {"aws_id_lowercase", "akiaiosfodnn7example", "akiaiosfodnn7example", {}},
    {"aws_secret_equals", "aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     "aws_secret_access_key=[REDACTED-AWS-SECRET]", {"AWS-SECRET"}},
    {"aws_secret_colon_quotes", "AWS_Secret_Access_Key: \"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\" next",
     "AWS_Secret_Access_Key=[REDACTED-AWS-SECRET] next", {"AWS-SECRET"}},
    {"aws_secret_short_value_left_to_env_rule", "aws_secret_access_key=short",
     "aws_secret_access_key=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"aws_secret_json_member", "{\"aws_secret_access_key\": \"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\"}",
     "{\"aws_secret_access_key=[REDACTED-AWS-SECRET]}", {"AWS-SECRET"}},
    {"aws_secret_python_member", "{'AWS_SECRET_ACCESS_KEY':'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY'}",
     "{'AWS_SECRET_ACCESS_KEY=[REDACTED-AWS-SECRET]}", {"AWS-SECRET"}},
    {"aws_secret_json_member_short_value_left_to_env_rule", "{\"aws_secret_access_key\":\"short\"}",
     "{\"aws_secret_access_key\":\"[REDACTED-ENV]\"}", {"ENV-SECRET"}},

    // 12, 13: Slack
    {"slack_each_kind", "xoxb-1234567890 xoxa-1234567890 xoxp-1234567890 xoxr-1234567890 xoxs-1234567890",
     "[REDACTED-SLACK-TOKEN] [REDACTED-SLACK-TOKEN] [REDACTED-SLACK-TOKEN] [REDACTED-SLACK-TOKEN] "
     "[REDACTED-SLACK-TOKEN]",
     {"SLACK-TOKEN"}},
    {"slack_both_rules", "xoxb-123-456-abc and xapp-1-A0123-456",
     "[REDACTED-SLACK-TOKEN] and [REDACTED-SLACK-TOKEN]", {"SLACK-TOKEN"}},
    {"slack_unknown_kind", "xoxc-1234567890", "xoxc-1234567890", {}},
    {"slack_short", "xoxb-123", "xoxb-123", {}},

    // 14, 15: Google
    {"google_api", "key=AIzaSyA" + k36.substr(0, 32) + "&x", "key=[REDACTED-GOOGLE-API]&x", {"GOOGLE-API"}},
    {"google_api_34", "AIza" + k36.substr(0, 34), "AIza" + k36.substr(0, 34), {}},
    {"google_api_36", "AIza" + k36, "AIza" + k36, {}},
    {"google_oauth", "ya29.a0AfH6SM" + k36, "[REDACTED-GOOGLE-OAUTH]", {"GOOGLE-OAUTH"}},
    {"google_oauth_no_dot", "ya29a0AfH6SM" + k36, "ya29a0AfH6SM" + k36, {}},

    // 16: bearer headers; a JSON Web Token inside reports BEARER only
    {"bearer", "Authorization: Bearer abcdefghijklmnop123", "Authorization: Bearer [REDACTED-BEARER]", {"BEARER"}},
    {"bearer_jwt", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N",
     "Authorization: Bearer [REDACTED-BEARER]", {"BEARER"}},
    {"bearer_no_boundary_needed", "xBearer\tabcdefghijklmnopq", "xBearer [REDACTED-BEARER]", {"BEARER"}},
    {"bearer_lowercase", "bearer abcdefghijklmnopqrs", "bearer abcdefghijklmnopqrs", {}},
    {"bearer_short", "Bearer abcdefghijklmno", "Bearer abcdefghijklmno", {}},

    // 17: AI platform keys
    {"ai_key", "OPENAI=sk-" + k36 + k36, "OPENAI=[REDACTED-API-KEY]", {"API-KEY"}},
    {"ai_key_project", "sk-proj-" + k40, "[REDACTED-API-KEY]", {"API-KEY"}},
    {"ai_key_anthropic", "use sk-ant-api03-" + k40 + " now", "use [REDACTED-API-KEY] now", {"API-KEY"}},
    {"ai_key_short", "sk-" + k36.substr(0, 19), "sk-" + k36.substr(0, 19), {}},
    {"ai_key_inside_word", "task-" + k36, "task-" + k36, {}},

    // 18: JSON Web Tokens
    {"jwt", "t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U;",
     "t=[REDACTED-JWT];", {"JWT"}},
    {"jwt_short_segments", "eyJabc.defghijk.lmnopqrs", "eyJabc.defghijk.lmnopqrs", {}},
    {"jwt_two_segments", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0", {}},

    // 19: npm credentials
    {"npm_auth_token", "//registry.npmjs.org/:_authToken=npm_abcdef123 x",
     "//registry.npmjs.org/:_authToken=[REDACTED-NPMRC] x", {"NPMRC"}},
    {"npm_password_spaced", "_password = c2VjcmV0", "_password=[REDACTED-NPMRC]", {"NPMRC"}},
    {"npm_marker_already_present", "_authToken=[REDACTED-NPMRC]", "_authToken=[REDACTED-NPMRC]", {}},

    // 20: secret-named variables
    {"env_api_key", "export API_KEY=abc123 next", "export API_KEY=[REDACTED-ENV] next", {"ENV-SECRET"}},
    {"env_colon_becomes_equals", "DB_PASSWORD: hunter2", "DB_PASSWORD=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"env_hyphenated_api_key", "X-API-KEY: abc", "X-API-KEY=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"env_keyword_inside_name", "my_client_secret_v2 =\tzz", "my_client_secret_v2=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"env_each_keyword",
     "SECRET=a TOKEN=b APIKEY=c API_KEY=d api-key=e PASSWORD=f PASSWD=g PASSPHRASE=h CREDENTIALS=i",
     "SECRET=[REDACTED-ENV] TOKEN=[REDACTED-ENV] APIKEY=[REDACTED-ENV] API_KEY=[REDACTED-ENV] "
     "api-key=[REDACTED-ENV] PASSWORD=[REDACTED-ENV] PASSWD=[REDACTED-ENV] PASSPHRASE=[REDACTED-ENV] "
     "CREDENTIALS=[REDACTED-ENV]",
     {"ENV-SECRET"}},
    {"env_value_starting_with_bracket_stays", "my_token = [REDACTED-GH-TOKEN]", "my_token = [REDACTED-GH-TOKEN]", {}},
    {"env_no_value", "token: ", "token: ", {}},
    {"env_json_key_stays", "{\"input_tokens\":12,\"output_tokens\":3}", "{\"input_tokens\":12,\"output_tokens\":3}",
     {}},
    {"env_gh_token_in_variable", "GITHUB_TOKEN=ghp_" + k36, "GITHUB_TOKEN=[REDACTED-GH-TOKEN]", {"GH-TOKEN"}},
    // JSON and Python members: a quoted name takes a quoted value, which alone goes (the
    // quotes and what follows stay); counts and flags under secret-sounding keys stay, and a
    // marker stays a marker
    {"env_json_member", "{\"password\": \"hunter2\"}", "{\"password\": \"[REDACTED-ENV]\"}", {"ENV-SECRET"}},
    {"env_json_member_compact", "{\"user\":\"bob\",\"db_password\":\"hunter2\"}",
     "{\"user\":\"bob\",\"db_password\":\"[REDACTED-ENV]\"}", {"ENV-SECRET"}},
    {"env_python_member", "{'client_secret' : 'hunter2', 'n': 1}", "{'client_secret' : '[REDACTED-ENV]', 'n': 1}",
     {"ENV-SECRET"}},
    {"env_json_member_number_stays", "{\"token_count\": 5, \"secret_santa\":true}",
     "{\"token_count\": 5, \"secret_santa\":true}", {}},
    {"env_json_member_marker_stays", "{\"github_token\": \"ghp_" + k36 + "\"}",
     "{\"github_token\": \"[REDACTED-GH-TOKEN]\"}", {"GH-TOKEN"}},
    {"env_json_member_unquoted_value_of_quoted_text", "TOKEN\" = abc", "TOKEN\" = abc", {}},
    {"env_kelvin_sign_folds_to_k", "TO\u212AEN=abc", "TO\u212AEN=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"env_long_s_folds_to_s", "\u017Fecret=abc", "\u017Fecret=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"env_glued_to_word_stays", "\u00e9TOKEN=abc", "\u00e9TOKEN=abc", {}},

    // 21: password options; "--password=x" is the variable rule's
    {"password_option_space", "mysql -u root --password hunter2", "mysql -u root --password [REDACTED-PASSWORD]",
     {"PASSWORD"}},
    {"password_option_single_hyphen", "-PASSWORD   s3cret!", "-PASSWORD [REDACTED-PASSWORD]", {"PASSWORD"}},
    {"password_option_equals_is_env", "--password=x", "--password=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"password_option_bracket_value_stays", "--password [x]", "--password [x]", {}},

    // 22: passwords in URLs
    {"dsn", "postgres://app:s3cr3t@db.internal:5432/app", "postgres://app:[REDACTED-DSN-PW]@db.internal:5432/app",
     {"DSN-CRED"}},
    {"dsn_scheme_chars", "see mongodb+srv://u.ser:p%40ss@h/x", "see mongodb+srv://u.ser:[REDACTED-DSN-PW]@h/x",
     {"DSN-CRED"}},
    {"dsn_no_password", "https://user@host/path", "https://user@host/path", {}},
    {"dsn_no_user", "redis://:pw@host", "redis://:[REDACTED-DSN-PW]@host", {"DSN-CRED"}},
    {"dsn_marker_already_present", "postgres://app:[REDACTED-DSN-PW]@db", "postgres://app:[REDACTED-DSN-PW]@db", {}},
    // schemes are case-insensitive
    {"dsn_uppercase_scheme", "HTTP://u:p@h", "HTTP://u:[REDACTED-DSN-PW]@h", {"DSN-CRED"}},
    {"dsn_capital_postgres", "POSTGRES://user:pw@host/db", "POSTGRES://user:[REDACTED-DSN-PW]@host/db", {"DSN-CRED"}},
    {"dsn_mixed_case_scheme", "url=Redis://app:s3cr3t@cache:6379", "url=Redis://app:[REDACTED-DSN-PW]@cache:6379",
     {"DSN-CRED"}},

    // everyday credential forms: basic authorization, curl's user option, .netrc
    {"basic_auth_header", "Authorization: Basic dXNlcjpodW50ZXIy", "Authorization: Basic [REDACTED-BASIC-AUTH]",
     {"BASIC-AUTH"}},
    {"basic_auth_curl_header", "curl -H 'authorization: basic dXNlcjpwYXNz==' https://x",
     "curl -H 'authorization: basic [REDACTED-BASIC-AUTH]' https://x", {"BASIC-AUTH"}},
    {"basic_auth_json_member", "{\"Authorization\": \"Basic dXNlcjpwYXNz\"}",
     "{\"Authorization\": \"Basic [REDACTED-BASIC-AUTH]\"}", {"BASIC-AUTH"}},
    {"basic_auth_proxy_header", "Proxy-Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l",
     "Proxy-Authorization: Basic [REDACTED-BASIC-AUTH]", {"BASIC-AUTH"}},
    {"basic_auth_prose_stays", "uses Basic authentication over TLS", "uses Basic authentication over TLS", {}},
    {"basic_auth_marker_stays", "Authorization: Basic [REDACTED-BASIC-AUTH]",
     "Authorization: Basic [REDACTED-BASIC-AUTH]", {}},
    {"curl_user", "curl -u admin:hunter2 https://api.example", "curl -u admin:[REDACTED-PASSWORD] https://api.example",
     {"CURL-USER"}},
    {"curl_user_long", "curl --user 'deploy@ci:p4ss w' x", "curl --user 'deploy@ci:[REDACTED-PASSWORD]' x",
     {"CURL-USER"}},
    {"curl_user_equals", "curl --user=bob:s3cret -s", "curl --user=bob:[REDACTED-PASSWORD] -s", {"CURL-USER"}},
    {"curl_user_glued", "curl -ubob:s3cret url", "curl -ubob:[REDACTED-PASSWORD] url", {"CURL-USER"}},
    {"curl_user_without_password_stays", "curl -u bob https://x", "curl -u bob https://x", {}},
    {"date_format_stays", "date -u +%Y-%m-%dT%H:%M:%SZ", "date -u +%Y-%m-%dT%H:%M:%SZ", {}},
    {"netrc_one_line", "machine api.example.com login me@example.com password hunter2",
     "machine api.example.com login me@example.com password [REDACTED-NETRC]", {"NETRC"}},
    {"netrc_machine_password", "machine ftp.example password s3cret", "machine ftp.example password [REDACTED-NETRC]",
     {"NETRC"}},
    {"netrc_own_line", "  password hunter2", "  password [REDACTED-NETRC]", {"NETRC"}},
    // A host (or login) named "password" still leaves the password after it redacted.
    {"netrc_host_named_password", "machine  password s3cretvalue", "machine  password [REDACTED-NETRC]", {"NETRC"}},
    {"netrc_own_line_in_text", "machine h\n  login me\n  password hunter2\nmachine g",
     "machine h\n  login me\n  password [REDACTED-NETRC]\nmachine g", {"NETRC"}},
    {"netrc_prose_stays", "the password is wrong", "the password is wrong", {}},

    // SSN pass
    {"ssn", "ssn 123-45-6789 ok", "ssn [REDACTED-SSN] ok", {"SSN"}},
    {"ssn_area_000", "000-12-3456", "000-12-3456", {}},
    {"ssn_area_666", "666-12-3456", "666-12-3456", {}},
    {"ssn_area_900", "900-12-3456", "900-12-3456", {}},
    {"ssn_area_999", "999-12-3456", "999-12-3456", {}},
    {"ssn_group_00", "123-00-4567", "123-00-4567", {}},
    {"ssn_serial_0000", "123-45-0000", "123-45-0000", {}},
    {"ssn_arabic_indic_digits", "\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669",
     "\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669", {}},
    {"ssn_one_arabic_indic_digit", "12\u0663-45-6789", "12\u0663-45-6789", {}},
    {"ssn_too_long", "123-45-67890", "123-45-67890", {}},
    {"ssn_glued", "a123-45-6789", "a123-45-6789", {}},
    {"ssn_pair_both_valid", "123-45-6789 123-45-6789", "[REDACTED-SSN] [REDACTED-SSN]", {"SSN"}},

    // card pass
    {"pan_spaces", "card 4111 1111 1111 1111 exp", "card [REDACTED-PAN] exp", {"PAN"}},
    {"pan_hyphens", "4111-1111-1111-1111", "[REDACTED-PAN]", {"PAN"}},
    {"pan_plain", "5500000000000004", "[REDACTED-PAN]", {"PAN"}},
    {"pan_luhn_fails", "4111 1111 1111 1112", "4111 1111 1111 1112", {}},
    {"pan_double_separator", "4111  1111 1111 1111", "4111  1111 1111 1111", {}},
    {"pan_12_digits", "411111111111", "411111111111", {}},
    {"pan_letters_around", "x4111111111111111 4111111111111111y", "x4111111111111111 4111111111111111y", {}},
    {"pan_arabic_indic_digits", "\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661"
                                "\u0661\u0661",
     "\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661", {}},
    {"ssn_like_pair_forms_card", "987-65-4321 987-65-4321", "[REDACTED-PAN]", {"PAN"}},

    // order of the hit list: table order, then SSN, then PAN
    {"hits_in_table_order", "4111111111111111 123-45-6789 X-API-KEY: v ghp_" + k36,
     "[REDACTED-PAN] [REDACTED-SSN] X-API-KEY=[REDACTED-ENV] [REDACTED-GH-TOKEN]", {"GH-TOKEN", "ENV-SECRET", "SSN", "PAN"}},
    {"clean_line", "nothing to see: 12 tokens, 3 files", "nothing to see: 12 tokens, 3 files", {}},
    {"empty", "", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RedactLine, ::testing::ValuesIn(kCases), case_name);

TEST(RuleTableShape, HasTheRulesInOrder) {
  const std::vector<std::string_view> names = {
      "PRIVATE-KEY", "PRIVATE-KEY", "PUTTY-KEY",   "STRIPE-WHSEC", "STRIPE-KEY", "STRIPE-PK",  "GH-TOKEN",
      "GH-TOKEN",    "GITLAB-TOKEN", "AWS-KEY",    "AWS-SECRET",   "SLACK-TOKEN", "SLACK-TOKEN", "GOOGLE-API",
      "GOOGLE-OAUTH", "BEARER",     "API-KEY",     "JWT",          "NPMRC",      "ENV-SECRET", "PASSWORD",
      "DSN-CRED",    "BASIC-AUTH",  "CURL-USER",   "NETRC",        "NETRC",      "ENV-SECRET", "ENV-SECRET",
      "ENV-SECRET",  "ENV-SECRET",  "ENV-SECRET",  "BASIC-AUTH",   "PRIVATE-KEY"};
  ASSERT_EQ(RULES.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(RULES[i].name, names[i]) << i;
    EXPECT_TRUE(RULES[i].regex.compiled()) << names[i];
    EXPECT_TRUE(RULES[i].regex.jit_compiled()) << names[i];
  }
  EXPECT_EQ(RULES[10].replacement, "$1=[REDACTED-AWS-SECRET]");
  EXPECT_EQ(RULES[15].replacement, "Bearer [REDACTED-BEARER]");
  EXPECT_EQ(RULES[18].replacement, "$1=[REDACTED-NPMRC]");
  EXPECT_EQ(RULES[19].replacement, "$1=[REDACTED-ENV]");
  EXPECT_EQ(RULES[20].replacement, "$1[REDACTED-PASSWORD]");
  EXPECT_EQ(RULES[21].replacement, "$1:[REDACTED-DSN-PW]@");
  EXPECT_EQ(RULES[22].replacement, "$1 [REDACTED-BASIC-AUTH]");
  EXPECT_EQ(RULES[23].replacement, "$1[REDACTED-PASSWORD]");
  EXPECT_EQ(RULES[24].replacement, "$1[REDACTED-NETRC]");
  EXPECT_EQ(RULES[26].replacement, "$1[REDACTED-ENV]");
  EXPECT_EQ(RULES[27].replacement, "$1\"[REDACTED-ENV]\"");
  EXPECT_EQ(RULES[31].replacement, "$1[REDACTED-BASIC-AUTH]");
  EXPECT_EQ(RULES[32].replacement, "$1[REDACTED-PRIVATE-KEY]");
  EXPECT_FALSE(RULES[0].replacement.has_value());
  EXPECT_TRUE((*kelpforge_pty_core::redact::redact_ssns::SSN_RE).compiled());
  EXPECT_TRUE((*kelpforge_pty_core::redact::redact_pans::PAN_RE).compiled());
}

TEST(Luhn, ChecksTheDigits) {
  using kelpforge_pty_core::redact::redact_pans::luhn_valid;
  EXPECT_TRUE(luhn_valid("4111111111111111"));
  EXPECT_TRUE(luhn_valid("79927398713"));
  EXPECT_FALSE(luhn_valid("79927398710"));
  EXPECT_FALSE(luhn_valid("4111111111111112"));
}

}  // namespace

namespace {

TEST(Passes, ReportNothingWhenNothingIsReplaced) {
  using namespace kelpforge_pty_core::redact;
  const auto none = redact_ssns::redact_ssns("000-12-3456 and 4111 1111 1111 1111");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const auto ssn = redact_ssns::redact_ssns("a 123-45-6789 b 900-12-3456");
  ASSERT_TRUE(ssn.has_value());
  EXPECT_EQ(ssn->value(), "a [REDACTED-SSN] b 900-12-3456");
  const auto pan = redact_pans::redact_pans("4111 1111 1111 1112 / 4111 1111 1111 1111");
  ASSERT_TRUE(pan.has_value());
  EXPECT_EQ(pan->value(), "4111 1111 1111 1112 / [REDACTED-PAN]");
  const auto no_pan = redact_pans::redact_pans("4111 1111 1111 1112");
  ASSERT_TRUE(no_pan.has_value());
  EXPECT_FALSE(no_pan->has_value());
}

}  // namespace
