// Secrets written the way tools write them: glued to words of another script or behind a
// written-out escape, everyday credential forms (a URL with an empty user, tables, quoted
// values with spaces, encoded parameters, base64 fields, numbers under password keys), and
// what a key/value rule must leave: the members after a value, and names that only contain
// a keyword. Then a corpus of ordinary output whose every changed line is pinned.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelpforge_pty_core/redact/redact.hpp"
#include "redaction_case.hpp"

namespace {

using Case = kelpforge_pty_core::testing::RedactionCase;
using kelpforge_pty_core::testing::case_name;
using kelpforge_pty_core::testing::RedactLine;

const std::string k36 = "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
const std::string kGitlab = "glpat-abcdefghij-KLMNOPQRST-uv";
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmNHl0w5N";

// A letter of another script (Japanese, Chinese and Korean particles attach to the word
// before them) or an escape written out in the text ends a token of a fixed prefix and
// alphabet; the whole token goes, not only its part before the last hyphen.
const std::vector<Case> kGlued = {
    {"ja_token_between_particles", "トークンはghp_" + k36 + "です", "トークンは[REDACTED-GH-TOKEN]です", {"GH-TOKEN"}},
    {"ja_gitlab_token_with_hyphens", "トークンは" + kGitlab + "です", "トークンは[REDACTED-GITLAB-TOKEN]です",
     {"GITLAB-TOKEN"}},
    {"ja_key_id", "キーIDはAKIAIOSFODNN7EXAMPLEです", "キーIDは[REDACTED-AWS-KEY]です", {"AWS-KEY"}},
    {"zh_ai_key", "密钥是sk-proj-" + k36 + "。", "密钥是[REDACTED-API-KEY]。", {"API-KEY"}},
    {"ko_slack_token", "토큰은xoxb-1234567890-abcdefABCDEF입니다", "토큰은[REDACTED-SLACK-TOKEN]입니다",
     {"SLACK-TOKEN"}},
    {"ja_jwt", "トークンは" + kJwt + "です", "トークンは[REDACTED-JWT]です", {"JWT"}},
    {"ja_dsn", "接続先はpostgres://app:s3cr3tpw@db.internal/appです",
     "接続先はpostgres://app:[REDACTED-DSN-PW]@db.internal/appです", {"DSN-CRED"}},
    {"u_escaped_token", "\\u30c8\\u30fc\\u30af\\u30f3\\u306fghp_" + k36 + "\\u3067\\u3059",
     "\\u30c8\\u30fc\\u30af\\u30f3\\u306f[REDACTED-GH-TOKEN]\\u3067\\u3059", {"GH-TOKEN"}},
    {"u_escaped_gitlab_token", "\\u306f" + kGitlab + "\\u3067\\u3059", "\\u306f[REDACTED-GITLAB-TOKEN]\\u3067\\u3059",
     {"GITLAB-TOKEN"}},
    {"u_escaped_key_id", "id\\u306fAKIAIOSFODNN7EXAMPLE\\u3067", "id\\u306f[REDACTED-AWS-KEY]\\u3067", {"AWS-KEY"}},
    {"written_line_feed_before_token", "{\"text\":\"see:\\nghp_" + k36 + "\"}",
     "{\"text\":\"see:\\n[REDACTED-GH-TOKEN]\"}", {"GH-TOKEN"}},
    // An ASCII letter still glues: "xghp_…" is no token.
    {"ascii_letter_still_glues", "xghp_" + k36 + "です", "xghp_" + k36 + "です", {}},
};
INSTANTIATE_TEST_SUITE_P(GluedToOtherScripts, RedactLine, ::testing::ValuesIn(kGlued), case_name);

const std::vector<Case> kEverydayForms = {
    {"dsn_empty_user", "url: redis://:s3cr3tpw@cache:6379/0", "url: redis://:[REDACTED-DSN-PW]@cache:6379/0",
     {"DSN-CRED"}},
    {"tab_between_name_and_value", "DB_PASSWORD\thunter2", "DB_PASSWORD\t[REDACTED-ENV]", {"ENV-SECRET"}},
    {"tab_separated_table_row", "api_token\ts3cr3tvalue\t2024-05-01", "api_token\t[REDACTED-ENV]\t2024-05-01",
     {"ENV-SECRET"}},
    {"two_columns_apart_by_spaces", "api_token        s3cr3tvalue", "api_token        [REDACTED-ENV]", {"ENV-SECRET"}},
    {"two_columns_indented", "  client_secret   abc123XYZ  ", "  client_secret   [REDACTED-ENV]  ", {"ENV-SECRET"}},
    {"three_columns_stay", "token usage  12 of 40", "token usage  12 of 40", {}},
    {"quoted_value_with_spaces", "export DB_PASSWORD=\"correct horse battery staple\"",
     "export DB_PASSWORD=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"single_quoted_value_with_spaces", "API_KEY='abc def ghi' next", "API_KEY=[REDACTED-ENV] next", {"ENV-SECRET"}},
    // A quote that opens the next key's name closes no value: that key stays a key.
    {"quote_of_next_key_closes_no_value", "SECRET: \"ab |{\"password\": 283926296997}| cd\"",
     "SECRET=[REDACTED-ENV] |{\"password\": \"[REDACTED-ENV]\"}| cd\"", {"ENV-SECRET"}},
    {"yaml_quoted_value_with_spaces", "  password: \"two words\"", "  password=[REDACTED-ENV]", {"ENV-SECRET"}},
    {"member_value_with_spaces", "{\"client_secret\":\"abc def\",\"n\":1}",
     "{\"client_secret\":\"[REDACTED-ENV]\",\"n\":1}", {"ENV-SECRET"}},
    {"percent_encoded_access_token",
     "GET /login?next=https%3A%2F%2Fapp%2Fcb%3Faccess_token%3Dya28abcdEFGH1234%26state%3Dxyz HTTP/1.1",
     "GET /login?next=https%3A%2F%2Fapp%2Fcb%3Faccess_token%3D[REDACTED-ENV]%26state%3Dxyz HTTP/1.1",
     {"ENV-SECRET"}},
    {"twice_percent_encoded_api_key", "u=https%253A%252F%252Fx%252F%253Fapi_key%253Dabc123XYZ%2526n%253D1",
     "u=https%253A%252F%252Fx%252F%253Fapi_key%253D[REDACTED-ENV]%2526n%253D1", {"ENV-SECRET"}},
    {"npmrc_auth", "//registry.npmjs.org/:_auth=dXNlcjpodW50ZXIy", "//registry.npmjs.org/:_auth=[REDACTED-NPMRC]",
     {"NPMRC"}},
    {"npmrc_auth_spaced", "_auth = dXNlcjpodW50ZXIy", "_auth=[REDACTED-NPMRC]", {"NPMRC"}},
    {"auth_inside_a_name_stays", "oauth_author=someone", "oauth_author=someone", {}},
    {"registry_auth", "{\"auths\":{\"ghcr.io\":{\"auth\":\"dXNlcjpnaHBfc2VjcmV0\"}}}",
     "{\"auths\":{\"ghcr.io\":{\"auth\":\"[REDACTED-BASIC-AUTH]\"}}}", {"BASIC-AUTH"}},
    {"auth_word_stays", "{\"auth\":\"required\"}", "{\"auth\":\"required\"}", {}},
    {"kube_client_key_data", "    client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQo=",
     "    client-key-data: [REDACTED-PRIVATE-KEY]", {"PRIVATE-KEY"}},
    {"kube_client_key_data_omitted_stays", "    client-key-data: DATA+OMITTED", "    client-key-data: DATA+OMITTED",
     {}},
    {"secret_tls_key_json",
     "{\"tls.crt\":\"LS0tLS1CRUdJTiBDRVJU\",\"tls.key\":\"LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0t\"}",
     "{\"tls.crt\":\"LS0tLS1CRUdJTiBDRVJU\",\"tls.key\":\"[REDACTED-PRIVATE-KEY]\"}", {"PRIVATE-KEY"}},
    {"secret_tls_key_yaml", "  tls.key: LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0t", "  tls.key: [REDACTED-PRIVATE-KEY]",
     {"PRIVATE-KEY"}},
    {"tls_key_path_stays", "tls.key: /etc/ssl/private/server.key", "tls.key: /etc/ssl/private/server.key", {}},
    // A number under a password key of a JSON text becomes a quoted marker.
    {"member_password_number", "{\"user\":\"admin\",\"password\": 12345678,\"port\":5432}",
     "{\"user\":\"admin\",\"password\": \"[REDACTED-ENV]\",\"port\":5432}", {"ENV-SECRET"}},
    {"member_password_digits_of_another_script", "{\"password\": \u0663\u0664}", "{\"password\": \"[REDACTED-ENV]\"}",
     {"ENV-SECRET"}},
    {"member_passwd_float", "{'db_passwd': -1234.5e3}", "{'db_passwd': \"[REDACTED-ENV]\"}", {"ENV-SECRET"}},
    {"other_numbers_stay", "{\"max_tokens\": 4096, \"password_min_length\": 12}",
     "{\"max_tokens\": 4096, \"password_min_length\": 12}", {}},
};
INSTANTIATE_TEST_SUITE_P(EverydayForms, RedactLine, ::testing::ValuesIn(kEverydayForms), case_name);

// A key/value rule replaces the value and nothing after it; a name that merely holds a
// keyword ("apiKeySource", "token_type") is no secret's name in a member.
const std::vector<Case> kValueAlone = {
    {"quoted_init_line_keeps_its_members",
     "{\"type\":\"system\",\"subtype\":\"init\",\"model\":\"claude-sonnet-4-5\",\"apiKeySource\":\"none\","
     "\"output_style\":\"default\",\"uuid\":\"8c1d\"}",
     "{\"type\":\"system\",\"subtype\":\"init\",\"model\":\"claude-sonnet-4-5\",\"apiKeySource\":\"none\","
     "\"output_style\":\"default\",\"uuid\":\"8c1d\"}",
     {}},
    {"token_type_stays_after_a_token", "{\"access_token\":\"gho_" + k36 + "\",\"token_type\":\"bearer\",\"scope\":\"repo\"}",
     "{\"access_token\":\"[REDACTED-GH-TOKEN]\",\"token_type\":\"bearer\",\"scope\":\"repo\"}", {"GH-TOKEN"}},
    {"members_after_a_value_stay", "{\"secret\":\"abc\",\"next\":\"kept\"}",
     "{\"secret\":\"[REDACTED-ENV]\",\"next\":\"kept\"}", {"ENV-SECRET"}},
    {"escaped_quote_inside_a_value", "{\"password\":\"a\\\"b c\",\"n\":1}", "{\"password\":\"[REDACTED-ENV]\",\"n\":1}",
     {"ENV-SECRET"}},
    {"api_key_helper_stays", "{\"apiKeyHelper\":\"~/bin/get-key.sh\",\"model\":\"x\"}",
     "{\"apiKeyHelper\":\"~/bin/get-key.sh\",\"model\":\"x\"}", {}},
    {"tokenizer_stays", "{\"tokenizer_class\":\"LlamaTokenizer\"}", "{\"tokenizer_class\":\"LlamaTokenizer\"}", {}},
};
INSTANTIATE_TEST_SUITE_P(ValueAlone, RedactLine, ::testing::ValuesIn(kValueAlone), case_name);

// Rows of one name stand apart in the table; the hits still go in the order of the names.
TEST(Hits, OfLaterFormsGoInTheOrderOfTheNames) {
  const auto got = kelpforge_pty_core::redact::redact_line("postgres://u:pw@db {\"password\":\"a b\"}");
  EXPECT_EQ(got.text, "postgres://u:[REDACTED-DSN-PW]@db {\"password\":\"[REDACTED-ENV]\"}");
  EXPECT_EQ(got.hits, (std::vector<std::string_view>{"ENV-SECRET", "DSN-CRED"}));
}

// Ordinary output: git log, compiler output, hashes, UUIDs, base64, source code that names
// tokens, JSON logs. A line not listed with its redacted form comes back as it is; every
// line that changes is pinned here, and none of them loses what follows a replaced value.
TEST(NoDamage, OrdinaryOutputStaysOrChangesAsPinned) {
  struct Line {
    std::string in;
    std::string want;  // empty: unchanged
  };
  const std::vector<Line> corpus = {
      {"commit 3f9a2c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39 (HEAD -> main, origin/main)", ""},
      {"Author: Dev Example <dev@example.com>", ""},
      {"Date:   Mon Jun 9 10:00:00 2025 +0200", ""},
      {"    fix(auth): rotate the token cache and drop stale secrets (#412)", ""},
      {"Merge pull request #88 from org/feature/api-key-rotation", ""},
      {"src/auth/token.cpp:42:17: error: 'secret_len' was not declared in this scope", ""},
      {"   42 |   if (secret_len > kMaxSecret) return {};", ""},
      {"make[2]: *** [CMakeFiles/app.dir/build.make:76: src/auth/token.cpp.o] Error 1", ""},
      {"warning: unused variable 'password' [-Wunused-variable]", ""},
      {"sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", ""},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  empty.txt", ""},
      {"request 123e4567-e89b-12d3-a456-426614174000 finished in 12 ms", ""},
      {"data: aGVsbG8gd29ybGQ=", ""},
      {"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", ""},
      {"    client-certificate-data: DATA+OMITTED", ""},
      {"default-token-x7k2p   kubernetes.io/service-account-token   3      10d", ""},
      {"origin  https://github.com/org/repo.git (fetch)", ""},
      {"Secret scanning found 0 tokens in 12 files", ""},
      {"-rw-r--r--  1 dev dev  1204 Jun 11 10:00 secrets.yaml", ""},
      {"{\"level\":\"info\",\"msg\":\"token refreshed\",\"expires_in\":3600,\"token_type\":\"Bearer\","
       "\"ts\":\"2025-06-11T10:00:00Z\"}",
       ""},
      {"{\"level\":\"debug\",\"apiKeySource\":\"none\",\"input_tokens\":120,\"output_tokens\":33}", ""},
      {"{\"type\":\"result\",\"usage\":{\"input_tokens\":3,\"cache_read_input_tokens\":12000},\"total_cost_usd\":0.01}",
       ""},
      // The variable rule takes a value up to white space, as it always has, in source code
      // too.
      {"const token = await getToken(req);", "const token=[REDACTED-ENV] getToken(req);"},
      {"def verify(secret: bytes, token: str) -> bool:", "def verify(secret=[REDACTED-ENV] token=[REDACTED-ENV] -> bool:"},
      {"if (apiKey == null) throw new Error(\"missing api key\");",
       "if (apiKey=[REDACTED-ENV] null) throw new Error(\"missing api key\");"},
      {"let password_hash = argon2::hash(&password, &salt)?;", "let password_hash=[REDACTED-ENV] &salt)?;"},
      {"export const TOKEN_TTL = 3600;", "export const TOKEN_TTL=[REDACTED-ENV]"},
      // A member's value alone goes.
      {"{\"level\":\"warn\",\"msg\":\"login failed\",\"password\":\"hunter2\",\"user\":\"bob\",\"attempt\":3}",
       "{\"level\":\"warn\",\"msg\":\"login failed\",\"password\":\"[REDACTED-ENV]\",\"user\":\"bob\",\"attempt\":3}"},
      {"{\"bos_token\":\"<s>\",\"eos_token\":\"</s>\",\"model_max_length\":4096}",
       "{\"bos_token\":\"[REDACTED-ENV]\",\"eos_token\":\"[REDACTED-ENV]\",\"model_max_length\":4096}"},
  };
  for (const Line& line : corpus) {
    const auto got = kelpforge_pty_core::redact::redact_line(line.in);
    EXPECT_EQ(got.text, line.want.empty() ? line.in : line.want) << line.in;
  }
}

}  // namespace
