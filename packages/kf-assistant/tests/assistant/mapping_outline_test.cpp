// The mapping reads a line's JSON without building it, and must read it as nlohmann's
// parser does: the same texts are JSON (or too deep), a member given twice counts with its
// last value, keys are compared as they read decoded, and a tool's input is built the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assistant/json_outline.hpp"
#include "assistant/mapping_events.hpp"

namespace {

using kf_core::assistant::detail::JsonOutline;
using kf_core::assistant::mapping::AgentKind;
using kf_core::assistant::mapping::map_cli_line;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_core::assistant::testing::Events;
using nlohmann::json;

constexpr std::size_t kOutlineDepth = 128;

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonOutline, ReadsAsJsonWhatNlohmannReadsAsJson) {
  const std::string cases[] = {
      "{}", "[]", " {\"a\":1} \r\n", "\xEF\xBB\xBF{}", " \xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF\xBB\xBF",
      "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"",
      "1e400", "-1e400", "1e-400", "-4e-320", "1.7976931348623157e308", "1.8e308",
      "123456789012345678901234567890", std::string(400, '9'), std::string(300, '9'), "0." + std::string(400, '0') + "1",
      "01", "-", "1.", ".5", "1e", "-0", "1E+2", "1e-2", "-01", "+1", "0x10", "NaN", "Infinity",
      "\"a\\u0000b\"", "\"a\x01" "b\"", "\"\x7f\"", "\"\xC3\x28\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"caf\xC3\xA9\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"abc", "\"abc\\\"",
      "{\"a\":1,}", "[1,]", "{\"a\" 1}", "{1:2}", "{\"a\":}", "[,1]", "tru", "nulll", "true false",
      "{\"a\":1}x", std::string("{\"a\":1}\0", 8), std::string("[1] \0x\xFF", 7), std::string("[1,\0]", 5),
      std::string("[\"\0\"]", 5), std::string("\0[1]", 4), "", " \t\n", "[\x01]", "{\"a\":[1,{\"b\":null}],\"c\":\"d\"}",
      "\xC3\xA9", "[\"\xE2\x80\x8B\"]", "{\"k\":\"v\"}\xC3\xA9",
      nested(kOutlineDepth), nested(kOutlineDepth + 1), nested(kOutlineDepth + 1, "1,"), nested(kOutlineDepth + 1, "\"]]]\""),
      "{\"a\":" + nested(kOutlineDepth - 1) + "}", "{\"a\":" + nested(kOutlineDepth) + "}",
  };
  for (const auto& text : cases) {
    const auto reading = JsonOutline::read(text, kOutlineDepth).reading();
    EXPECT_EQ(reading != JsonOutline::Reading::NotJson, json::accept(text)) << text.substr(0, 80);
    if (reading == JsonOutline::Reading::NotJson) continue;
    std::size_t depth = 0, deepest = 0;
    [[maybe_unused]] const json built = json::parse(text, [&](int d, json::parse_event_t event, json&) {
      if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
        depth = static_cast<std::size_t>(d) + 1;
        deepest = std::max(deepest, depth);
      }
      return true;
    });
    EXPECT_EQ(reading == JsonOutline::Reading::TooDeep, deepest > kOutlineDepth) << text.substr(0, 80);
  }
}

TEST(JsonOutline, MembersReadAsNlohmannBuildsThem) {
  const std::string text =
      R"({"type":"a","\u0074ype":"b","message":[1],"message":{"role":"","ro\u006ce":"tool"},"n":-0,"s":"x\"y\u00e9"})";
  const JsonOutline outline = JsonOutline::read(text, kOutlineDepth);
  ASSERT_EQ(outline.reading(), JsonOutline::Reading::Value);
  const json built = json::parse(text);
  const auto root = outline.root();
  EXPECT_EQ(outline.text(outline.member(root, "type")), built["type"]);
  const auto message = outline.member(root, "message");
  ASSERT_TRUE(outline.is(message, JsonOutline::Kind::Object));
  EXPECT_EQ(outline.text(outline.member(message, "role")), built["message"]["role"]);
  EXPECT_EQ(outline.raw(outline.member(root, "n")), "-0");
  EXPECT_EQ(outline.text(outline.member(root, "s")), built["s"]);
  EXPECT_EQ(outline.member(root, "missing"), JsonOutline::kNone);
  EXPECT_EQ(outline.member(outline.member(root, "n"), "x"), JsonOutline::kNone);
}

// Through map_cli_line: what the line reads as decides the events, as it did when the line
// was built whole.
TEST(MapCliLine, ReadsTheLineAsItsJsonReads) {
  struct Case {
    std::string line;
    Events want;
  };
  const auto tool_use = [](const std::string& input) {
    return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"Bash","input":)" +
           input + "}]}}";
  };
  const Case cases[] = {
      // A member given twice: the last one.
      {R"({"type":"assistant","message":{"content":"first"},"message":{"role":"assistant","content":"second"}})",
       {AgentStreamEvent::content_delta("second")}},
      {R"({"type":"assistant","type":"user","message":{"content":"muted"}})", {}},
      // Keys written with escapes.
      {R"({"\u0074ype":"assistant","m\u0065ssage":{"content":[{"type":"te\u0078t","text":"decoded"}]}})",
       {AgentStreamEvent::content_delta("decoded")}},
      // A byte-order mark before the object.
      {"\xEF\xBB\xBF{\"type\":\"assistant\",\"content\":\"after the mark\"}", {AgentStreamEvent::content_delta("after the mark")}},
      // No JSON: a lone surrogate, a number past a double's range (far enough from the end
      // not to read as a line the reader cut).
      {R"({"type":"assistant","content":"\ud800","more":"0123456789abcdef"})",
       {AgentStreamEvent::content_delta(R"({"type":"assistant","content":"\ud800","more":"0123456789abcdef"})")}},
      {R"({"type":"assistant","content":"x","n":1e400,"more":"0123456789abcdef"})",
       {AgentStreamEvent::content_delta(R"({"type":"assistant","content":"x","n":1e400,"more":"0123456789abcdef"})")}},
      // A NUL byte after the value ends the line's JSON.
      {std::string("[1,2] \0 {\"type\":\"assistant\"}", 28), {AgentStreamEvent::content_delta(std::string("[1,2] \0 {\"type\":\"assistant\"}", 28))}},
      // A tool's input built as nlohmann builds it: keys in order, the last of a key given
      // twice, numbers as they read.
      {tool_use(R"({"b":[1,-2,1.5e2,18446744073709551616],"a":true,"b":{"z":null,"y":"s"}})"),
       {AgentStreamEvent::tool_use("t", "Bash", json::parse(R"({"a":true,"b":{"y":"s","z":null}})"))}},
      {tool_use(R"([1,-2,1.5e2,1e-400,18446744073709551616,-9223372036854775809,0.1])"),
       {AgentStreamEvent::tool_use("t", "Bash", json::parse(R"([1,-2,1.5e2,1e-400,18446744073709551616,-9223372036854775809,0.1])"))}},
  };
  for (const auto& c : cases) {
    std::uint64_t counter = 0;
    EXPECT_EQ(map_cli_line(AgentKind::Claude, c.line, counter), c.want) << c.line;
  }
}

}  // namespace
