// The mapping reads a line's JSON without building it (the reading itself is tested with
// kf_core's JsonOutline), and must map it as it did when the line was built as nlohmann's
// tree: a member given twice counts with its last value, keys are compared as they read
// decoded, and a tool's input is built the same. What it takes for JSON, and the type and
// role it reads, are the line normaliser's.

#include <gtest/gtest.h>

#include <string>

#include "assistant/mapping_events.hpp"
#include "kelpforge_pty_core/session_log/line_metadata.hpp"
#include "kelpforge_pty_core/session_log/normalize_line.hpp"

namespace {

using kf_core::assistant::mapping::AgentKind;
using kf_core::assistant::mapping::map_cli_line;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_core::assistant::testing::Events;
using nlohmann::json;

constexpr std::size_t kMaxDepth = kelpforge_pty_core::session_log::kMaxJsonDepth;

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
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
      // A byte-order mark before the object: no JSON text (nothing but white space may
      // stand before its value), so the line goes out as text, mark and all.
      {"\xEF\xBB\xBF{\"type\":\"assistant\",\"content\":\"after the mark\"}",
       {AgentStreamEvent::content_delta("\xEF\xBB\xBF{\"type\":\"assistant\",\"content\":\"after the mark\"}")}},
      // No JSON: a lone surrogate, a number past a double's range.
      {R"({"type":"assistant","content":"\ud800","more":"0123456789abcdef"})",
       {AgentStreamEvent::content_delta(R"({"type":"assistant","content":"\ud800","more":"0123456789abcdef"})")}},
      {R"({"type":"assistant","content":"x","n":1e400,"more":"0123456789abcdef"})",
       {AgentStreamEvent::content_delta(R"({"type":"assistant","content":"x","n":1e400,"more":"0123456789abcdef"})")}},
      // A NUL byte after the value: no JSON either.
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

// The line normaliser and the mapping read a line's type and role alike: a line that the
// normaliser takes for text goes out as text, and one it takes for a JSON object is mapped
// by the type and role that it read. Each line below, read as JSON, gives the delta "as
// json" unless its role is muted; none is an object that merely ends too early (a line the
// reader cut), which the mapping reads as far as it goes.
TEST(MapCliLine, ReadsALineAsTheNormaliserReadsIt) {
  const std::string object = R"({"type":"assistant","content":"as json")";
  const std::string cases[] = {
      object + "}",
      " \t" + object + "}\t ",
      "\xEF\xBB\xBF" + object + "}",
      object + std::string("}\0{\"x\":1}", 9),
      object + "} x",
      object + "},",
      object + R"(,"n":1e400})",
      object + R"(,"n":01})",
      object + R"(,"s":"\ud800"})",
      object + R"(,"s":"a\qb"})",
      object + R"(,"x":)" + nested(kMaxDepth - 1) + "}",
      object + R"(,"x":)" + nested(kMaxDepth) + "}",
      R"({"type":"","kind":"text","content":"as json"})",
      R"({"type":"user","content":"as json"})",
      R"({"message":{"role":""},"content":"as json"})",
      R"({"message":{"role":"system"},"role":"assistant","content":"as json"})",
  };
  for (const auto& line : cases) {
    SCOPED_TRACE(line.substr(0, 80));
    const auto ev = kelpforge_pty_core::session_log::normalize_line(0, line, "agent-relay", 0);
    ASSERT_TRUE(ev.has_value());
    Events want;
    if (ev->event_type == "text") {
      want = kf_core::assistant::mapping::text_delta(ev->text);
    } else {
      std::optional<std::string> role = ev->role;
      if (!role && ev->event_type == "system") role = "system";
      if (!role && (ev->event_type == "user" || ev->event_type == "human")) role = "user";
      if (role != "system" && role != "user") want.push_back(AgentStreamEvent::content_delta("as json"));
    }
    std::uint64_t counter = 0;
    EXPECT_EQ(map_cli_line(AgentKind::Claude, line, counter), want) << "normaliser's type: " << ev->event_type;
  }
}

}  // namespace
