// Tool names and the mapping of standard-output lines to relay events, through the real
// line normaliser (so redaction is part of what is checked).

#include <gtest/gtest.h>

#include "assistant/mapping_events.hpp"
#include "kf_core/assistant/mapping.hpp"

namespace {

using namespace kf_core::assistant::mapping;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_core::assistant::testing::Events;
using nlohmann::json;

Events map(std::string_view line, AgentKind kind = AgentKind::Claude) {
  std::uint64_t counter = 0;
  return map_cli_line(kind, line, counter);
}
using kf_core::assistant::testing::delta;

TEST(AgentKindForTool, NamesAndAliases) {
  struct Case {
    std::string_view name;
    std::optional<AgentKind> want;
  };
  const Case cases[] = {
      {"claude", AgentKind::Claude},     {"claude-code", AgentKind::Claude}, {"CLAUDE_CODE", AgentKind::Claude},
      {" \tClaude\n", AgentKind::Claude}, {"\u3000codex\u00A0", AgentKind::Codex}, {"OpenAI-Codex", AgentKind::Codex},
      {"gemini", AgentKind::Gemini},     {"Gemini-CLI", AgentKind::Gemini},  {"gemini_cli", AgentKind::Gemini},
      {"", std::nullopt},                {"   ", std::nullopt},              {"claude code", std::nullopt},
      {"gpt", std::nullopt},             {"claude-", std::nullopt},          {"c\u0130laude", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_kind_for_tool(c.name), c.want) << c.name;
}

TEST(TextDelta, TrimsOrGivesNothing) {
  EXPECT_EQ(text_delta("  hi there \n"), Events{delta("hi there")});
  EXPECT_EQ(text_delta("\u2003"), Events{});
  EXPECT_EQ(text_delta(""), Events{});
}

TEST(MapCliLine, PlainTextAndBlankLines) {
  std::uint64_t counter = 0;
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, "  Hello there  ", counter), Events{delta("Hello there")});
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, " \t ", counter), Events{});
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, "", counter), Events{});
  EXPECT_EQ(counter, 1u);  // blank lines do not advance it
  // A JSON line without content still counts as an event of the normaliser.
  EXPECT_EQ(map_cli_line(AgentKind::Claude, R"({"type":"system","subtype":"init"})", counter), Events{});
  EXPECT_EQ(counter, 2u);
}

TEST(MapCliLine, EveryTextIsRedacted) {
  EXPECT_EQ(map("token ghp_abcdefghijklmnopqrstuvwxyz0123456789 here"), Events{delta("token [REDACTED-GH-TOKEN] here")});
  EXPECT_EQ(map(R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"key AKIAABCDEFGHIJKLMNOP!"}]}})"),
            Events{delta("key [REDACTED-AWS-KEY]!")});
  EXPECT_EQ(map(R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"AKIAABCDEFGHIJKLMNOP"}]}})"),
            Events{AgentStreamEvent::tool_result("t", "[REDACTED-AWS-KEY]")});
  // A redaction that would eat the closing quote and brace of the line does not decide
  // how it is mapped: the string is redacted on its own.
  EXPECT_EQ(map(R"({"content":"export API_TOKEN=abc123"})"), Events{delta("export API_TOKEN=[REDACTED-ENV]")});
}

TEST(MapCliLine, TypeTextIsPlainText) {
  EXPECT_EQ(map(R"(  {"type":"text","text":"hello"}  )"), Events{delta(R"({"type":"text","text":"hello"})")});
}

TEST(MapCliLine, ClaudeStreamJson) {
  const auto events = map(
      R"({"type":"assistant","message":{"role":"assistant","content":[)"
      R"({"type":"text","text":"  Hello\nworld "},{"type":"text","text":"   "},{"type":"thinking","text":"hmm"},{"text":"no type"},)"
      R"({"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"ls","n":[1,2]}},)"
      R"({"type":"tool_use","id":5,"toolId":"ignored"},{"type":"function_call","call_id":"c1","toolName":"","arguments":"{\"a\":1}"},)"
      R"({"type":"tool_use","toolId":"x","input":null}]}})");
  EXPECT_EQ(events, (Events{delta("  Hello\nworld "), AgentStreamEvent::tool_use("tu1", "Bash", json::parse(R"({"command":"ls","n":[1,2]})")),
                            AgentStreamEvent::tool_use("", "tool", std::nullopt),
                            AgentStreamEvent::tool_use("c1", "", json("{\"a\":1}")),
                            AgentStreamEvent::tool_use("x", "tool", json(nullptr))}));
}

TEST(MapCliLine, MutedRolesKeepOnlyToolItems) {
  EXPECT_EQ(map(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"my prompt"},)"
                R"({"type":"tool_result","tool_use_id":"tu1","content":"file.txt"}]}})"),
            Events{AgentStreamEvent::tool_result("tu1", "file.txt")});
  EXPECT_EQ(map(R"({"type":"system","content":"setting up"})"), Events{});
  EXPECT_EQ(map(R"({"type":"human","text":"fallback muted"})"), Events{});
  EXPECT_EQ(map(R"({"role":"system","content":[{"type":"output_text","text":"x"}]})"), Events{});
  // A role in the message wins over the event type, even when empty.
  EXPECT_EQ(map(R"({"type":"user","message":{"role":"","content":"spoken"}})"), Events{delta("spoken")});
  EXPECT_EQ(map(R"({"type":"assistant","message":{"role":"system","content":"quiet"}})"), Events{});
}

TEST(MapCliLine, ToolResultShapes) {
  EXPECT_EQ(map(R"({"content":[{"type":"tool_result","tool_use_id":"t","content":["a",{"text":"b"},3,{"x":1}]}]})"),
            Events{AgentStreamEvent::tool_result("t", R"(ab3{"x":1})")});
  EXPECT_EQ(map(R"({"content":[{"type":"function_call_output","call_id":"c","output":{"ok":true}}]})"),
            Events{AgentStreamEvent::tool_result("c", R"({"ok":true})")});
  EXPECT_EQ(map(R"({"content":[{"type":"tool_result","id":"i","result":null},{"type":"tool_result","toolId":7,"id":"j"}]})"),
            (Events{AgentStreamEvent::tool_result("i", ""), AgentStreamEvent::tool_result("", "")}));
  EXPECT_EQ(map(R"({"content":[{"type":"tool_result","tool_use_id":"t","content":12.5}]})"),
            Events{AgentStreamEvent::tool_result("t", "12.5")});
}

TEST(MapCliLine, WhereTheContentIsFound) {
  EXPECT_EQ(map(R"({"message":{"content":"from message"},"content":"top"})"), Events{delta("from message")});
  EXPECT_EQ(map(R"({"message":"just text","content":"top"})"), Events{delta("top")});
  EXPECT_EQ(map(R"({"payload":{"content":[{"type":"output_text","content":" out "}]}})"), Events{delta(" out ")});
  EXPECT_EQ(map(R"({"content":"  untrimmed  "})"), Events{delta("  untrimmed  ")});
  EXPECT_EQ(map(R"({"content":"   "})"), Events{});
}

TEST(MapCliLine, FallbackWhenTheContentGaveNothing) {
  EXPECT_EQ(map(R"({"content":[],"delta":5,"text":" t ","message":"m"})"), Events{delta(" t ")});
  EXPECT_EQ(map(R"({"type":"agent_message","message":"said"})"), Events{delta("said")});
  EXPECT_EQ(map(R"({"content":[],"payload":{"message":"from payload"}})"), Events{delta("from payload")});
  EXPECT_EQ(map(R"({"content":{"text":"object"},"delta":"d"})"), Events{delta("d")});
  EXPECT_EQ(map(R"({"content":[{"type":"text","text":" "}],"delta":"after blank"})"), Events{delta("after blank")});
  EXPECT_EQ(map(R"({"content":null})"), Events{});
  EXPECT_EQ(map(R"({"delta":"   "})"), Events{});
  EXPECT_EQ(map(R"({"type":"result","result":"done"})"), Events{});
}

TEST(MapCliLine, DeepNestingGoesOutAsText) {
  const std::string shallow = R"({"content":[{"type":"tool_use","id":"t","input":)" + std::string(100, '[') +
                              std::string(100, ']') + "}]}";
  const auto events = map(shallow);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, AgentStreamEvent::Kind::ToolUse);

  const std::string deep = R"({"content":[{"type":"tool_use","id":"t","input":)" + std::string(200'000, '[') +
                           std::string(200'000, ']') + "}]}";
  const auto as_text = map(deep);
  ASSERT_EQ(as_text.size(), 1u);
  EXPECT_EQ(as_text[0].kind, AgentStreamEvent::Kind::ContentDelta);
  EXPECT_EQ(as_text[0].text, deep);
}

// Brackets inside strings are no nesting, however the strings' quotes and reverse solidi
// are escaped; brackets after a string that ended are.
TEST(MapCliLine, BracketsInStringsAreNoNesting) {
  const std::string brackets(200, '[');
  for (const std::string& inside : {brackets, "\\\"" + brackets, "\\\\" + brackets, brackets + "\\\\"}) {
    const std::string line = R"({"content":[{"type":"tool_use","id":"t","input":{"k":")" + inside + R"("}}]})";
    SCOPED_TRACE(line.substr(0, 80));
    const auto events = map(line);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentStreamEvent::Kind::ToolUse);
  }
  const std::string deep = R"({"content":[{"type":"tool_use","id":"t","input":["\\",)" + brackets +
                           std::string(200, ']') + "]}]}";
  const auto as_text = map(deep);
  ASSERT_EQ(as_text.size(), 1u);
  EXPECT_EQ(as_text[0].kind, AgentStreamEvent::Kind::ContentDelta);
}

}  // namespace
