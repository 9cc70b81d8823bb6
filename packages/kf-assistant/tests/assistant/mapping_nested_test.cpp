// Secrets in JSON inside the JSON a tool writes (to any depth), behind escapes whose quotes
// do not pair, as numbers, and in lines that the reader cut at its limit: through
// map_cli_line with the job's stream state, nothing of them reaches a frame.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>

#include "assistant/mapping_events.hpp"

namespace {

using namespace kf_core::assistant::mapping;
using kf_core::assistant::protocol::agent_event_frame;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_core::assistant::testing::Events;
using nlohmann::json;

const std::string kGhBody = "N3st3dT0k3nA1b2C3d4E5f6G7h8I9j0K1";
const std::string kGh = "ghp_" + kGhBody;
const std::string kEscapedGh = "\\u0067hp_" + kGhBody;  // the token with its first letter escaped
const std::string kPassword = "Pw0rdL3v3l3x";

// What no frame may hold.
const std::vector<std::string> kFragments = {kGhBody.substr(0, 12), kGhBody.substr(20), kPassword, "4111111111111111",
                                             "987654321012", "/home/dev/secret-project"};


std::string assistant_text(const std::string& text) {
  return json{{"type", "assistant"},
              {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}}
      .dump();
}
std::string tool_result(const std::string& content) {
  return json{{"type", "user"},
              {"message",
               {{"role", "user"},
                {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "tu1"}, {"content", content}}})}}}}
      .dump();
}
std::string tool_use(const json& input) {
  return json{{"type", "assistant"},
              {"message",
               {{"role", "assistant"},
                {"content", json::array({{{"type", "tool_use"}, {"id", "tu2"}, {"name", "Bash"}, {"input", input}}})}}}}
      .dump();
}

using kf_core::assistant::testing::delta;
AgentStreamEvent result(std::string text) { return AgentStreamEvent::tool_result("tu1", std::move(text)); }

struct Case {
  std::string name;
  std::string line;
  std::optional<Events> want;  // none: only that nothing of a secret leaves
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void expect_no_fragment(const Events& got, const std::string& line) {
  for (const auto& event : got) {
    const std::string frame = agent_event_frame("job-1", event);
    for (const auto& fragment : kFragments)
      EXPECT_EQ(frame.find(fragment), std::string::npos) << fragment << " in " << frame << "\nfrom " << line;
  }
}

class NestedSecrets : public ::testing::TestWithParam<Case> {};

TEST_P(NestedSecrets, NeverReachAFrame) {
  const Case& c = GetParam();
  std::uint64_t counter = 0;
  StreamState stream;
  const Events got = map_cli_line(AgentKind::Claude, c.line, counter, stream);
  if (c.want) {
    EXPECT_EQ(got, *c.want) << c.line;
  }
  EXPECT_FALSE(got.empty()) << c.line;
  expect_no_fragment(got, c.line);
}

// Strings that hold JSON text, one to three levels below the line.
const std::vector<Case> kJsonInJson = {
    {"result_json_line_feed", tool_result(R"({"log":"done\n)" + kGh + R"("})"),
     Events{result(R"({"log":"done\n[REDACTED-GH-TOKEN]"})")}},
    {"result_json_tab", tool_result(R"({"log":"a\t)" + kGh + R"("})"), Events{result(R"({"log":"a\t[REDACTED-GH-TOKEN]"})")}},
    {"result_json_unicode_neutral_key", tool_result(R"({"note":")" + kEscapedGh + R"("})"),
     Events{result(R"({"note":"[REDACTED-GH-TOKEN]"})")}},
    {"result_json_dsn_escaped_slashes", tool_result(R"({"url":"postgres:\/\/app:)" + kPassword + R"(@db/x"})"),
     Events{result(R"({"url":"postgres://app:[REDACTED-DSN-PW]@db/x"})")}},
    {"delta_dsn_escaped_slashes", assistant_text("db postgres:\\/\\/app:" + kPassword + "@db/x"),
     Events{delta("db postgres://app:[REDACTED-DSN-PW]@db/x")}},
    {"delta_quoting_json", assistant_text(R"(the answer: {"data":{"key":"x\n)" + kGh + R"("}} ok)"), std::nullopt},
    {"result_two_levels", tool_result(json{{"body", json{{"log", "done\n" + kGh}}.dump()}}.dump()), std::nullopt},
    {"result_two_levels_unicode", tool_result(json{{"body", R"({"note":")" + kEscapedGh + R"("})"}}.dump()), std::nullopt},
    {"result_three_levels",
     tool_result(json{{"a", json{{"b", json{{"c", "x\n" + kGh}}.dump()}}.dump()}}.dump()), std::nullopt},
    {"delta_three_levels_dsn",
     assistant_text("cfg " + json{{"db", json{{"url", R"(postgres:\/\/app:)" + kPassword + "@db"}}.dump()}}.dump()),
     std::nullopt},
    {"bash_command_json_body",
     tool_use({{"command", "curl -d '" + json{{"auth", json{{"t", "x\n" + kGh}}.dump()}}.dump() + "' https://api"}}),
     std::nullopt},
    {"json_line_as_text_two_levels", json{{"type", "text"}, {"text", json{{"v", "a\t" + kGh}}.dump()}}.dump(), std::nullopt},
    {"partly_json_text", assistant_text(R"(log: payload={"k":"a\n)" + kEscapedGh + R"(" trailing and no end)"),
     std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(JsonInJson, NestedSecrets, ::testing::ValuesIn(kJsonInJson),
                         [](const auto& info) { return info.param.name; });

// Escaped runs after a quote that pairs with nothing: how they are read does not depend on
// the quotes before them.
const std::vector<Case> kStrayQuotes = {
    {"plain_line_stray_quote", R"(say " then {\"k\":\"a\\n)" + kEscapedGh + R"(\"})", std::nullopt},
    {"plain_line_stray_quote_line_feed", R"(it's "quoted and {\"k\":\"x\n)" + kGh + R"(\"})", std::nullopt},
    {"delta_stray_quote", assistant_text(R"(a " b {\"k\":\"x\\n)" + kGh + R"(\"})"), std::nullopt},
    {"plain_line_unterminated_then_dsn", R"(" postgres:\/\/app:)" + kPassword + "@db", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(StrayQuotes, NestedSecrets, ::testing::ValuesIn(kStrayQuotes),
                         [](const auto& info) { return info.param.name; });

// Numbers in a tool's input.
const std::vector<Case> kNumbers = {
    {"card_number", tool_use({{"card", 4111111111111111ULL}, {"count", 3}}),
     Events{AgentStreamEvent::tool_use("tu2", "Bash", json{{"card", "[REDACTED-PAN]"}, {"count", 3}})}},
    {"secret_named_key", tool_use({{"api_token", 987654321012ULL}, {"db_passwd", 1234}, {"port", 5432}}),
     Events{AgentStreamEvent::tool_use(
         "tu2", "Bash", json{{"api_token", "[REDACTED-ENV]"}, {"db_passwd", "[REDACTED-ENV]"}, {"port", 5432}})}},
    // A card number written as a float reads as its digits, whatever form the number is
    // written out in (16 digits go out in exponent form).
    {"card_number_as_float", tool_use({{"card", 4111111111111111.0}, {"count", 3}}),
     Events{AgentStreamEvent::tool_use("tu2", "Bash", json{{"card", "[REDACTED-PAN]"}, {"count", 3}})}},
    {"card_number_with_fraction",
     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"tu2","name":"Bash","input":{"amount":4111111111111111.5,"n":1.5e3}}]}})",
     Events{AgentStreamEvent::tool_use("tu2", "Bash", json{{"amount", "[REDACTED-PAN].5"}, {"n", 1500.0}})}},
    {"card_number_written_with_exponent",
     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"tu2","name":"Bash","input":[4.111111111111111E15,5.5e-7]}]}})",
     Events{AgentStreamEvent::tool_use("tu2", "Bash", json::array({"[REDACTED-PAN]", 5.5e-7}))}},
    {"numbers_in_array_under_secret_key", tool_use({{"tokens", json::array({987654321012ULL, 5})}}),
     Events{AgentStreamEvent::tool_use("tu2", "Bash", json{{"tokens", json::array({"[REDACTED-ENV]", "[REDACTED-ENV]"})}})}},
};
INSTANTIATE_TEST_SUITE_P(Numbers, NestedSecrets, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return info.param.name; });

// A JSON object line that the reader cut at its limit (here: a short line cut the same
// way), read as far as it goes. Lines in the order the tools write them: type first.
std::string cut_after(const std::string& line, const std::string& last_kept) {
  return line.substr(0, line.find(last_kept) + last_kept.size());
}
std::string claude_line(const std::string& type, const std::string& role, const nlohmann::ordered_json& item) {
  return nlohmann::ordered_json{{"type", type}, {"message", {{"role", role}, {"content", nlohmann::ordered_json::array({item})}}}}
      .dump();
}
const std::string kLongText = "cwd /home/dev/secret-project\n" + kGh + "\n" + kEscapedGh + " and more output";

TEST(CutLines, MutedRolesStayMutedAndNoRawJsonLeaves) {
  using ordered = nlohmann::ordered_json;
  struct CutCase {
    std::string name;
    std::string line;
    Events want;
  };
  const std::vector<CutCase> cases = {
      {"user_text", cut_after(claude_line("user", "user", ordered{{"type", "text"}, {"text", kLongText}}), "and more"), {}},
      {"system", cut_after(ordered{{"type", "system"}, {"subtype", "init"}, {"cwd", kLongText}}.dump(), "and more"), {}},
      {"role_cut_away",
       cut_after(ordered{{"message", {{"content", ordered::array({{{"type", "text"}, {"text", "hello"}}})}, {"role", "user"}}}}
                     .dump(),
                 R"("role":"us)"),
       {}},
      {"user_tool_result",
       cut_after(claude_line("user", "user", ordered{{"type", "tool_result"}, {"tool_use_id", "tu1"}, {"content", kLongText}}),
                 "and more"),
       {result("cwd /home/dev/secret-project\n[REDACTED-GH-TOKEN]\n[REDACTED-GH-TOKEN] and more")}},
      {"assistant_text_cut_in_escape",
       cut_after(claude_line("assistant", "assistant", ordered{{"type", "text"}, {"text", "x\n" + kEscapedGh + "\n"}}),
                 "K1\\"),
       {delta("x\n[REDACTED-GH-TOKEN]")}},
      {"assistant_text_cut_in_character",
       cut_after(claude_line("assistant", "assistant", ordered{{"type", "text"}, {"text", "x " + kGh + " \u00e9t\u00e9"}}),
                     "t\xC3"),
       {delta("x [REDACTED-GH-TOKEN] \u00e9t")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.line);
    std::uint64_t counter = 0;
    StreamState stream;
    EXPECT_EQ(map_cli_line(AgentKind::Claude, c.line, counter, stream), c.want);
  }
}

// A cancel set while a line is mapped stops the mapping, and nothing of the line leaves.
TEST(Cancel, ALineMappedAfterTheCancelGivesNothing) {
  std::atomic<bool> cancel{true};
  StreamState stream;
  stream.cancel = &cancel;
  std::uint64_t counter = 0;
  EXPECT_TRUE(map_cli_line(AgentKind::Claude, assistant_text("hello"), counter, stream).empty());
  EXPECT_TRUE(map_cli_line(AgentKind::Claude, "plain", counter, stream).empty());
  cancel = false;
  EXPECT_EQ(map_cli_line(AgentKind::Claude, "plain", counter, stream), Events{delta("plain")});
}

// The cancel is looked for before each string of a line, and the mapping stops at the look
// that finds it: a long line is left there, mid-line, not at its end. What shows it: a
// check that finds the cancel from its 50th look is looked at 50 times and no more, and the
// text after the long tool input (a private key's BEGIN line, which would leave the stream
// inside a key) is never read. A check that never finds it is looked at for every string.
TEST(Cancel, ACancelDuringOneLongLineStopsItsMapping) {
  json strings = json::array();
  for (int i = 0; i < 20000; ++i) strings.push_back("x\\n" + std::to_string(i));
  const std::string line =
      json{{"type", "assistant"},
           {"message",
            {{"role", "assistant"},
             {"content", json::array({{{"type", "tool_use"}, {"id", "tu2"}, {"name", "Bash"}, {"input", {{"command", strings}}}},
                                      {{"type", "text"}, {"text", "-----BEGIN PRIVATE KEY-----"}}})}}}}
          .dump();

  struct Run {
    int looks = 0;
    StreamState stream;
    Events events;
  };
  const auto map_with = [&](int cancel_from_look) {
    auto run = std::make_unique<Run>();
    run->stream.cancel = std::function<bool()>([r = run.get(), cancel_from_look] { return ++r->looks >= cancel_from_look; });
    std::uint64_t counter = 0;
    run->events = map_cli_line(AgentKind::Claude, line, counter, run->stream);
    return run;
  };

  const auto uncancelled = map_with(std::numeric_limits<int>::max());
  EXPECT_EQ(uncancelled->events.size(), 2u);
  EXPECT_TRUE(uncancelled->stream.inside_private_key);
  EXPECT_GE(uncancelled->looks, 20000);

  const auto cancelled = map_with(50);
  EXPECT_TRUE(cancelled->events.empty()) << cancelled->events.size();
  EXPECT_EQ(cancelled->looks, 50);
  EXPECT_FALSE(cancelled->stream.inside_private_key);

  // The job's own flag works the same way; cleared, the next line maps as usual.
  std::atomic<bool> flag{true};
  StreamState stream;
  stream.cancel = &flag;
  std::uint64_t counter = 0;
  EXPECT_TRUE(map_cli_line(AgentKind::Claude, line, counter, stream).empty());
  flag = false;
  EXPECT_EQ(map_cli_line(AgentKind::Claude, "plain", counter, stream), Events{delta("plain")});
}

// One long key over many strings and numbers: each value redacted as its key says, with the
// key worked out once (a long key is no reason to read it again for every value).
TEST(LongKeys, ValuesUnderALongKeyAreRedactedAsTheKeySays) {
  const std::string long_name(4096, 'k');
  std::uint64_t counter = 0;
  const Events got = map_cli_line(
      AgentKind::Claude,
      tool_use({{long_name + "_secret", json::array({"a", "b", 42})}, {long_name, json::array({"a", "x\n" + kGh})}}),
      counter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].input(), (json{{long_name + "_secret", json::array({"[REDACTED-ENV]", "[REDACTED-ENV]", "[REDACTED-ENV]"})},
                                {long_name, json::array({"a", "x\n[REDACTED-GH-TOKEN]"})}}));

  const std::string text = "note {\\\"" + long_name + "_secret\\\":[\\\"a\\\",\\\"hunter2\\\"]}";
  const Events as_text = map_cli_line(AgentKind::Claude, text, counter);
  ASSERT_EQ(as_text.size(), 1u);
  EXPECT_EQ(as_text[0].text.find("hunter2"), std::string::npos) << as_text[0].text.substr(4000);
}

}  // namespace
