// What leaves through the mapping is redacted after the JSON is decoded: secrets behind
// escapes, split by invisible characters, in JSON members, across the lines of a private
// key, and in lines that line redaction alone would have broken.

#include <gtest/gtest.h>

#include "assistant/mapping_events.hpp"

namespace {

using namespace kf_core::assistant::mapping;
using kf_core::assistant::protocol::agent_event_frame;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_core::assistant::testing::Events;
using nlohmann::json;

const std::string kGhTokenBody = "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
const std::string kGhToken = "ghp_" + kGhTokenBody;
const std::string kAwsSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const std::string kKeyLine1 = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";
const std::string kKeyLine2 = "Y2FmZWJhYmVkZWFkYmVlZmZlZWRmYWNlY2FmZWJhYmU=";

// What no frame may hold, whatever the case.
const std::vector<std::string> kSecrets = {kGhTokenBody, "IOSFODNN7EXAMPLE", "s3cr3tpw", "hunter2", kAwsSecret,
                                           kKeyLine1, kKeyLine2, "/home/dev/secret-project"};

std::string assistant(const std::string& text_json) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + text_json +
         R"("}]}})";
}
std::string tool_result_of(const std::string& content_json) {
  return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":)" +
         content_json + "}]}}";
}
using kf_core::assistant::testing::delta;

struct RedactionCase {
  std::string name;
  std::string line;
  Events want;
};

void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RedactionCase> kRedactionCases = {
    // Escapes that put a word character before a token, or hide its first letters.
    {"delta_after_line_feed", assistant(R"(line1\n)" + kGhToken), {delta("line1\n[REDACTED-GH-TOKEN]")}},
    {"delta_after_tab", assistant(R"(tab\t)" + kGhToken), {delta("tab\t[REDACTED-GH-TOKEN]")}},
    {"delta_after_carriage_return", assistant(R"(cr\r)" + kGhToken), {delta("cr\r[REDACTED-GH-TOKEN]")}},
    {"delta_after_backspace", assistant(R"(bs\b)" + kGhToken), {delta("bs\b[REDACTED-GH-TOKEN]")}},
    {"delta_after_form_feed", assistant(R"(ff\f)" + kGhToken), {delta("ff\f[REDACTED-GH-TOKEN]")}},
    {"delta_escaped_prefix", assistant(R"(use \u0067hp_)" + kGhTokenBody), {delta("use [REDACTED-GH-TOKEN]")}},
    {"delta_escaped_aws_key", assistant(R"(id \u0041KIAIOSFODNN7EXAMPLE)"), {delta("id [REDACTED-AWS-KEY]")}},
    {"delta_escaped_dsn_at", assistant(R"(postgres://app:s3cr3tpw\u0040db.internal/app)"),
     {delta("postgres://app:[REDACTED-DSN-PW]@db.internal/app")}},
    {"fallback_delta", R"({"type":"agent_message","message":"done\n)" + kGhToken + R"("})",
     {delta("done\n[REDACTED-GH-TOKEN]")}},
    {"content_string", R"({"content":"a\n)" + kGhToken + R"("})", {delta("a\n[REDACTED-GH-TOKEN]")}},

    // Tool results: a string, and parts joined before they are redacted (a token split
    // over two parts is still one token); objects among the parts are redacted inside.
    {"result_string", tool_result_of(R"("out\n)" + kGhToken + R"(")"),
     {AgentStreamEvent::tool_result("toolu_1", "out\n[REDACTED-GH-TOKEN]")}},
    {"result_parts",
     tool_result_of(R"([{"type":"text","text":"a\n)" + kGhToken + R"("}," \u0041KIAIOSFODNN7EXAMPLE",{"log":"x\n)" + kGhToken +
                 R"("}])"),
     {AgentStreamEvent::tool_result("toolu_1", "a\n[REDACTED-GH-TOKEN] [REDACTED-AWS-KEY]{\"log\":\"x\\n[REDACTED-GH-TOKEN]\"}")}},
    {"result_token_split_over_parts", tool_result_of(R"(["ghp_A1b2C3d4E5","f6G7h8I9j0K1l2M3n4O5p6Q7r8"])"),
     {AgentStreamEvent::tool_result("toolu_1", "[REDACTED-GH-TOKEN]")}},
    {"result_object", tool_result_of(R"({"stdout":"\u0067hp_)" + kGhTokenBody + R"("})"),
     {AgentStreamEvent::tool_result("toolu_1", R"({"stdout":"[REDACTED-GH-TOKEN]"})")}},

    // Tool calls: id, name, and every key and string leaf of the input; a member whose key
    // names a secret has its value redacted as the key/value rules would.
    {"tool_use",
     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"call\n)" + kGhToken +
         R"(","name":"\u0067hp_)" + kGhTokenBody + R"(","input":{"command":"echo \"\n)" + kGhToken +
         R"(\"","env":["TOKEN=\u0068unter2"],"password":"hunter2 and more","nested":{"aws_secret_access_key":")" +
         kAwsSecret + R"("},"count":3}}]}})",
     {AgentStreamEvent::tool_use("call\n[REDACTED-GH-TOKEN]", "[REDACTED-GH-TOKEN]",
                                 json{{"command", "echo \"\n[REDACTED-GH-TOKEN]\""},
                                      {"env", {"TOKEN=[REDACTED-ENV]"}},
                                      {"password", "[REDACTED-ENV]"},
                                      {"nested", {{"aws_secret_access_key", "[REDACTED-AWS-SECRET]"}}},
                                      {"count", 3}})}},
    {"tool_use_string_input",
     R"({"content":[{"type":"function_call","call_id":"c1","name":"shell","arguments":"{\"cmd\":\"login --password hunter2\"}"}]})",
     {AgentStreamEvent::tool_use("c1", "shell", json(R"({"cmd":"login --password [REDACTED-PASSWORD])"))}},
    {"tool_use_marker_stays",
     R"({"content":[{"type":"tool_use","id":"t","name":"n","input":{"token":"[REDACTED-ENV]","note":"[REDACTED-GH-TOKEN]"}}]})",
     {AgentStreamEvent::tool_use("t", "n", json{{"token", "[REDACTED-ENV]"}, {"note", "[REDACTED-GH-TOKEN]"}})}},

    // Lines that line redaction breaks are still mapped from the line as written: no raw
    // JSON goes out, muted lines stay muted.
    {"broken_tool_result", tool_result_of(R"("export API_KEY=value")"),
     {AgentStreamEvent::tool_result("toolu_1", "export API_KEY=[REDACTED-ENV]")}},
    {"broken_system_line", R"({"type":"system","subtype":"init","cwd":"/home/dev/secret-project","note":"TOKEN=abc"})", {}},
    {"broken_user_text", R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"my TOKEN=abc"}]}})", {}},
    {"broken_tool_use",
     R"({"content":[{"type":"tool_use","id":"t","name":"Bash","input":{"command":"PASSWORD=hunter2"}}]})",
     {AgentStreamEvent::tool_use("t", "Bash", json{{"command", "PASSWORD=[REDACTED-ENV]"}})}},

    // Secrets in JSON member form inside emitted text.
    {"json_member_in_text", assistant(R"(config: {\"password\": \"hunter2\"})"),
     {delta("config: {\"password\": \"[REDACTED-ENV]\"}")}},
    {"json_aws_member_in_text", assistant(R"({\"aws_secret_access_key\": \")" + kAwsSecret + R"(\"})"),
     {delta("{\"aws_secret_access_key\": \"[REDACTED-AWS-SECRET]\"}")}},

    // Tokens split by invisible format characters.
    {"zero_width_space", assistant(R"(t ghp_A1b2C3d4E5f6G7\u200bh8I9j0K1l2M3n4O5p6Q7r8)"), {delta("t [REDACTED-GH-TOKEN]")}},
    {"soft_hyphen", assistant(R"(t ghp_A1b2C3d4E5f6G7h8I9j0\u00adK1l2M3n4O5p6Q7r8)"), {delta("t [REDACTED-GH-TOKEN]")}},

    // A private key printed over several lines of one string.
    {"key_in_one_result",
     tool_result_of(R"("-----BEGIN PRIVATE KEY-----\n)" + kKeyLine1 + R"(\n)" + kKeyLine2 + R"(\n-----END PRIVATE KEY-----\ndone")"),
     {AgentStreamEvent::tool_result("toolu_1", "[REDACTED-PRIVATE-KEY]\ndone")}},

    // A private key inside a JSON string, written with \n escapes, in the text a tool prints
    // or writes: a service-account key file, a .env with a quoted key, a state file, a Write
    // tool's content, the key's lines as the elements of an array.
    {"key_in_service_account_file",
     tool_result_of(R"("{\n  \"type\": \"service_account\",\n  \"private_key\": \"-----BEGIN PRIVATE KEY-----\\n)" + kKeyLine1 +
                    R"(\\n)" + kKeyLine2 + R"(\\n-----END PRIVATE KEY-----\\n\",\n  \"client_email\": \"a@b.iam\"\n}")"),
     {AgentStreamEvent::tool_result("toolu_1", "{\n  \"type\": \"service_account\",\n  \"private_key\": "
                                               "\"[REDACTED-PRIVATE-KEY]\\n\",\n  \"client_email\": \"a@b.iam\"\n}")}},
    {"key_in_dotenv_quoted",
     tool_result_of(R"("APP=x\nSIGNING_KEY=\"-----BEGIN RSA PRIVATE KEY-----\\n)" + kKeyLine1 + R"(\\n)" + kKeyLine2 +
                    R"(\\n-----END RSA PRIVATE KEY-----\"\nPORT=80")"),
     {AgentStreamEvent::tool_result("toolu_1", "APP=x\nSIGNING_KEY=\"[REDACTED-PRIVATE-KEY]\"\nPORT=80")}},
    {"key_in_state_file",
     tool_result_of(R"("{\"attributes\":{\"private_key_pem\":\"-----BEGIN EC PRIVATE KEY-----\\n)" + kKeyLine1 +
                    R"(\\n)" + kKeyLine2 + R"(\\n-----END EC PRIVATE KEY-----\\n\",\"id\":\"k1\"}}")"),
     {AgentStreamEvent::tool_result(
         "toolu_1", R"({"attributes":{"private_key_pem":"[REDACTED-PRIVATE-KEY]\n","id":"k1"}})")}},
    {"key_in_write_tool_content",
     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"Write","input":{"file_path":"sa.json","content":"{\"private_key\":\"-----BEGIN PRIVATE KEY-----\\n)" +
         kKeyLine1 + R"(\\n)" + kKeyLine2 + R"(\\n-----END PRIVATE KEY-----\\n\"}"}}]}})",
     {AgentStreamEvent::tool_use("t", "Write",
                                 json{{"file_path", "sa.json"}, {"content", R"({"private_key":"[REDACTED-PRIVATE-KEY]\n"})"}})}},
    {"key_lines_as_input_array",
     R"({"content":[{"type":"tool_use","id":"t","name":"Write","input":{"lines":["# key","-----BEGIN OPENSSH PRIVATE KEY-----",")" +
         kKeyLine1 + R"(",")" + kKeyLine2 + R"(","-----END OPENSSH PRIVATE KEY-----","# end"]}}]})",
     {AgentStreamEvent::tool_use("t", "Write",
                                 json{{"lines", {"# key", "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]",
                                                 "[REDACTED-PRIVATE-KEY]", "[REDACTED-PRIVATE-KEY]", "# end"}}})}},
    {"key_lines_as_array_in_result_json",
     tool_result_of(R"("{\"lines\":[\"-----BEGIN PRIVATE KEY-----\",\")" + kKeyLine1 + R"(\",\")" + kKeyLine2 +
                    R"(\",\"-----END PRIVATE KEY-----\"],\"n\":4}")"),
     {AgentStreamEvent::tool_result("toolu_1", R"({"lines":["[REDACTED-PRIVATE-KEY]","[REDACTED-PRIVATE-KEY]","[REDACTED-PRIVATE-KEY]","[REDACTED-PRIVATE-KEY]"],"n":4})")}},
    {"key_in_delta_text_json",
     assistant(R"(here: {\"key\":\"-----BEGIN PRIVATE KEY-----\\n)" + kKeyLine1 + R"(\\n-----END PRIVATE KEY-----\"})"),
     {delta(R"(here: {"key":"[REDACTED-PRIVATE-KEY]"})")}},

    // A command's argument list writes an option and its value as two strings.
    {"argv_password_option",
     R"({"content":[{"type":"tool_use","id":"t","name":"shell","input":{"command":["mysql","-u","root","--password","hunter2","--verbose","x"]}}]})",
     {AgentStreamEvent::tool_use("t", "shell",
                                 json{{"command", {"mysql", "-u", "root", "--password", "[REDACTED-ENV]", "--verbose", "x"}}})}},
    {"argv_in_arguments_text",
     R"({"content":[{"type":"function_call","call_id":"c1","name":"shell","arguments":"{\"command\":[\"deploy\",\"--api-key\",\"hunter2\",\"--region\",\"eu\"]}"}]})",
     {AgentStreamEvent::tool_use("c1", "shell", json(R"({"command":["deploy","--api-key","[REDACTED-ENV]","--region","eu"]})"))}},

    // JSON lines that go out as text are redacted string by string first.
    {"json_type_text", R"({"type":"text","text":"line1\n)" + kGhToken + R"("})",
     {delta(R"({"type":"text","text":"line1\n[REDACTED-GH-TOKEN]"})")}},
    {"json_array_line", R"(["a\u0040b", "x\n)" + kGhToken + R"("])", {delta(R"(["a\u0040b", "x\n[REDACTED-GH-TOKEN]"])")}},
    {"json_string_line", R"("postgres://app:s3cr3tpw\u0040db")", {delta(R"("postgres://app:[REDACTED-DSN-PW]@db")")}},
    {"json_with_lone_surrogate", R"({"type":"assistant","text":"\ud800 x\n)" + kGhToken + R"("})",
     {delta(R"({"type":"assistant","text":")" "\uFFFD" R"( x\n[REDACTED-GH-TOKEN]"})")}},
    {"plain_text_with_escapes", R"(log: payload="line1\n)" + kGhToken + R"(" id="\u0041KIAIOSFODNN7EXAMPLE" C:\tmp)",
     {delta(R"(log: payload="line1\n[REDACTED-GH-TOKEN]" id="[REDACTED-AWS-KEY]" C:\tmp)")}},
    {"json_type_text_member", R"({"type":"text","password": "\u0068unter2 and more"})", {delta(R"({"type":"text","password": "[REDACTED-ENV]"})")}},
};

class EscapedAndSplitSecrets : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(EscapedAndSplitSecrets, NeverLeaveInAFrame) {
  const RedactionCase& c = GetParam();
  std::uint64_t counter = 0;
  const Events got = map_cli_line(AgentKind::Claude, c.line, counter);
  EXPECT_EQ(got, c.want) << c.line;
  for (const auto& event : got) {
    const std::string frame = agent_event_frame("job-1", event);
    for (const auto& secret : kSecrets) EXPECT_EQ(frame.find(secret), std::string::npos) << secret << " in " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapedAndSplitSecrets, ::testing::ValuesIn(kRedactionCases),
                         [](const auto& info) { return info.param.name; });

TEST(EscapedAndSplitSecrets, DeepJsonGoesOutAsRedactedText) {
  const std::string deep = R"({"content":[{"type":"tool_use","id":"t","input":)" + std::string(300, '[') +
                           R"("x\n)" + kGhToken + R"(")" + std::string(300, ']') + "}]}";
  std::uint64_t counter = 0;
  const Events got = map_cli_line(AgentKind::Claude, deep, counter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, AgentStreamEvent::Kind::ContentDelta);
  EXPECT_EQ(got[0].text.find(kGhTokenBody), std::string::npos);
  EXPECT_NE(got[0].text.find(R"("x\n[REDACTED-GH-TOKEN]")"), std::string::npos);
}

// A private key that a tool prints line by line, as plain text or in several JSON lines:
// from its BEGIN line to its END line nothing of it goes out, within one job's stream.
TEST(PrivateKeyOverSeveralLines, IsRedactedFromBeginToEnd) {
  StreamState stream;
  std::uint64_t counter = 0;
  Events got;
  const std::vector<std::string> printed = {"key follows:", "-----BEGIN RSA PRIVATE KEY-----", "Proc-Type: 4,ENCRYPTED",
                                            kKeyLine1, kKeyLine2, "-----END RSA PRIVATE KEY----- trailing", "after"};
  for (const auto& line : printed) {
    for (auto& e : map_cli_line(AgentKind::Gemini, line, counter, stream)) got.push_back(std::move(e));
  }
  EXPECT_EQ(got, (Events{delta("key follows:"), delta("[REDACTED-PRIVATE-KEY]"), delta("[REDACTED-PRIVATE-KEY]"),
                         delta("[REDACTED-PRIVATE-KEY]"), delta("[REDACTED-PRIVATE-KEY]"),
                         delta("[REDACTED-PRIVATE-KEY] trailing"), delta("after")}));
  EXPECT_FALSE(stream.inside_private_key);

  // Deltas of a JSON stream that cut the key anywhere.
  got.clear();
  const std::vector<std::string> deltas = {
      R"({"type":"item.delta","delta":"here: -----BEGIN PRIVATE KEY-----\n)" + kKeyLine1.substr(0, 20) + R"("})",
      R"({"type":"item.delta","delta":")" + kKeyLine1.substr(20) + R"(\n)" + kKeyLine2 + R"("})",
      R"({"type":"item.delta","delta":"\n-----END PRIVATE KEY-----\nthat was it"})"};
  for (const auto& line : deltas) {
    for (auto& e : map_cli_line(AgentKind::Codex, line, counter, stream)) got.push_back(std::move(e));
  }
  EXPECT_EQ(got, (Events{delta("here: [REDACTED-PRIVATE-KEY]"), delta("[REDACTED-PRIVATE-KEY]"),
                         delta("[REDACTED-PRIVATE-KEY]\nthat was it")}));
  for (const auto& e : got) {
    EXPECT_EQ(e.text.find(kKeyLine1.substr(20)), std::string::npos);
    EXPECT_EQ(e.text.find(kKeyLine2), std::string::npos);
  }

  // Each job starts outside a block.
  StreamState next_job;
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, kKeyLine2, counter, next_job), Events{delta(kKeyLine2)});
}

TEST(PrivateKeyOverSeveralLines, AKeyOnOneLineLeavesTheStreamOutside) {
  StreamState stream;
  std::uint64_t counter = 0;
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, "-----BEGIN PRIVATE KEY-----" + kKeyLine1 + "-----END PRIVATE KEY-----",
                         counter, stream),
            Events{delta("[REDACTED-PRIVATE-KEY]")});
  EXPECT_FALSE(stream.inside_private_key);
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, "plain", counter, stream), Events{delta("plain")});
}

}  // namespace
