// Relay frames: the outgoing frames byte for byte, and which incoming frames are read,
// how, and which are dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kf_core/assistant/protocol.hpp"
#include "kf_core/util/json.hpp"

namespace {

using namespace kf_core::assistant::protocol;
using Json = nlohmann::json;

TEST(RelayFrames, OutgoingFramesByteForByte) {
  struct Case {
    std::string got;
    std::string_view want;
  };
  const Case cases[] = {
      {job_accepted_frame("j1", 1700000000123), R"({"jobId":"j1","ts":1700000000123,"type":"job_accepted","v":1})"},
      {agent_event_frame("j1", AgentStreamEvent::message_start()),
       R"({"event":{"kind":"message_start"},"jobId":"j1","type":"agent_event","v":1})"},
      {agent_event_frame("j1", AgentStreamEvent::content_delta("h\xC3\xA9llo \"q\" \\ /\n\t\x01\x7F")),
       "{\"event\":{\"delta\":\"h\xC3\xA9llo \\\"q\\\" \\\\ /\\n\\t\\u0001\x7F\",\"kind\":\"content_delta\"},"
       "\"jobId\":\"j1\",\"type\":\"agent_event\",\"v\":1}"},
      {agent_event_frame("j1", AgentStreamEvent::tool_use("tu1", "Bash", std::nullopt)),
       R"({"event":{"kind":"tool_use","toolId":"tu1","toolName":"Bash"},"jobId":"j1","type":"agent_event","v":1})"},
      {agent_event_frame("j1", AgentStreamEvent::tool_use("tu1", "Bash", Json(nullptr))),
       R"({"event":{"input":null,"kind":"tool_use","toolId":"tu1","toolName":"Bash"},"jobId":"j1","type":"agent_event","v":1})"},
      {agent_event_frame("j1", AgentStreamEvent::tool_use("", "tool", Json::parse(R"({"z":1,"a":[true,{"y":2,"b":3}]})"))),
       R"({"event":{"input":{"a":[true,{"b":3,"y":2}],"z":1},"kind":"tool_use","toolId":"","toolName":"tool"},"jobId":"j1","type":"agent_event","v":1})"},
      {agent_event_frame("j1", AgentStreamEvent::tool_result("tu1", "file.txt")),
       R"({"event":{"kind":"tool_result","result":"file.txt","toolId":"tu1"},"jobId":"j1","type":"agent_event","v":1})"},
      {agent_event_frame("j1", AgentStreamEvent::message_done()),
       R"({"event":{"kind":"message_done"},"jobId":"j1","type":"agent_event","v":1})"},
      {agent_error_frame("j2", "BUSY", "the device is already running a job"),
       R"({"code":"BUSY","jobId":"j2","message":"the device is already running a job","type":"agent_error","v":1})"},
      {agent_done_frame("j1", std::nullopt, std::nullopt, std::nullopt), R"({"jobId":"j1","type":"agent_done","v":1})"},
      {agent_done_frame("j1", std::string("Response complete"), std::nullopt, std::nullopt),
       R"({"jobId":"j1","summary":"Response complete","type":"agent_done","v":1})"},
      {agent_done_frame("j1", std::nullopt, 5, std::nullopt),
       R"({"jobId":"j1","type":"agent_done","usage":{"inputTokens":5},"v":1})"},
      {agent_done_frame("j1", std::string(""), std::nullopt, 18446744073709551615ULL),
       R"({"jobId":"j1","summary":"","type":"agent_done","usage":{"outputTokens":18446744073709551615},"v":1})"},
      {agent_done_frame("j1", std::string("s"), 1, 2),
       R"({"jobId":"j1","summary":"s","type":"agent_done","usage":{"inputTokens":1,"outputTokens":2},"v":1})"},
      // The builders cannot fail: bytes that are not UTF-8 go out as U+FFFD.
      {agent_error_frame("j\xFF", "X", "m\xC3"),
       "{\"code\":\"X\",\"jobId\":\"j\xEF\xBF\xBD\",\"message\":\"m\xEF\xBF\xBD\",\"type\":\"agent_error\",\"v\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// An event frame is the same whether the event is copied from or its input taken over.
TEST(RelayFrames, AnEventFrameIsTheSameWhetherTheEventIsKeptOrGiven) {
  const AgentStreamEvent events[] = {
      AgentStreamEvent::tool_use("tu1", "Bash", std::nullopt),
      AgentStreamEvent::tool_use("tu1", "Bash", Json(nullptr)),
      AgentStreamEvent::tool_use("", "tool", Json::parse(R"({"z":1,"a":[true,{"y":2,"b":"\u00e9\n"}],"kind":0})")),
      AgentStreamEvent::tool_use("t", "n", Json::parse(R"([1,"two"])")),
      AgentStreamEvent::content_delta("text"),
  };
  for (const auto& event : events) {
    const std::string kept = agent_event_frame("j1", event);
    EXPECT_EQ(agent_event_frame("j1", AgentStreamEvent(event)), kept);
  }
}

// A large frame is written in pieces: the same bytes as a compact dump, escapes and
// multi-byte characters across the pieces' seams included, at its exact length.
TEST(RelayFrames, ALargeFrameIsTheSameTextAtItsLength) {
  const std::string unit = "ab\xC3\xA9\"\n\x01\xF0\x9F\x98\x80\\/x";
  for (const std::size_t units : {std::size_t{1}, std::size_t{6'000}, std::size_t{40'000}}) {
    SCOPED_TRACE(units);
    std::string text;
    for (std::size_t i = 0; i < units; ++i) text += unit;
    Json input = Json::object();
    for (std::size_t i = 0; i < units; ++i) input["k" + std::to_string(i)] = i % 3 == 0 ? Json(unit) : Json(i);
    const struct {
      std::string got;
      Json want;
    } cases[] = {
        {agent_event_frame("j1", AgentStreamEvent::content_delta(text)),
         Json{{"event", {{"delta", text}, {"kind", "content_delta"}}}, {"jobId", "j1"}, {"type", "agent_event"}, {"v", 1}}},
        {agent_event_frame("j1", AgentStreamEvent::tool_use("t", "n", input)),
         Json{{"event", {{"input", input}, {"kind", "tool_use"}, {"toolId", "t"}, {"toolName", "n"}}},
              {"jobId", "j1"},
              {"type", "agent_event"},
              {"v", 1}}},
        {agent_error_frame("j1", "X", text + "\xC3"),
         Json{{"code", "X"}, {"jobId", "j1"}, {"message", text + "\xC3"}, {"type", "agent_error"}, {"v", 1}}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(c.got, kf_core::util::json::dump(c.want));
      EXPECT_LE(c.got.capacity(), c.got.size() + std::max<std::size_t>(4096, c.got.size() / 8));
    }
  }
}

TEST(RelayFrames, JobAcceptedCarriesTheClock) {
  const auto before = now_millis();
  const auto frame = Json::parse(job_accepted_frame("j1"));
  const auto after = now_millis();
  EXPECT_GE(frame.at("ts").get<std::uint64_t>(), before);
  EXPECT_LE(frame.at("ts").get<std::uint64_t>(), after);
  EXPECT_GT(before, 1'600'000'000'000ULL);
}

std::optional<AgentJob> job_of(const std::string& text) {
  auto frame = parse_incoming(text);
  if (!frame) return std::nullopt;
  const auto* job = frame->get<IncomingFrame::AgentJob>();
  if (job == nullptr) return std::nullopt;
  return *job->job;
}

std::string job_frame(const std::string& extra) {
  return R"({"v":1,"type":"agent_job","jobId":"j1","prompt":"p")" + extra + "}";
}

TEST(RelayFrames, EveryFrameNeedsVersionOneAndAType) {
  const std::string_view dropped[] = {
      R"({"v":1.0,"type":"subscribed","deviceId":"d"})",
      R"({"v":"1","type":"subscribed","deviceId":"d"})",
      R"({"type":"subscribed","deviceId":"d"})",
      R"({"v":2,"type":"subscribed","deviceId":"d"})",
      R"({"v":-1,"type":"subscribed","deviceId":"d"})",
      R"({"v":1e0,"type":"subscribed","deviceId":"d"})",
      R"({"v":1,"deviceId":"d"})",
      R"({"v":1,"type":7,"deviceId":"d"})",
      R"({"v":1,"type":"Subscribed","deviceId":"d"})",
      R"({"v":1,"type":"hello"})",
      R"([{"v":1,"type":"subscribed","deviceId":"d"}])",
      R"({"v":1,"type":"subscribed","deviceId":"d"} x)",
      R"({"v":1,"type":"subscribed","deviceId":"d")",
      "",
      "null",
  };
  for (auto text : dropped) EXPECT_FALSE(parse_incoming(text).has_value()) << text;

  auto ok = parse_incoming(" \n{\"v\":1,\"type\":\"subscribed\",\"deviceId\":\"dev-1\"}\t ");
  ASSERT_TRUE(ok.has_value());
  ASSERT_NE(ok->get<IncomingFrame::Subscribed>(), nullptr);
  EXPECT_EQ(ok->get<IncomingFrame::Subscribed>()->device_id, "dev-1");
}

TEST(RelayFrames, SizeCapIsExact) {
  const std::string head = R"({"v":1,"type":"subscribed","deviceId":"d","pad":")";
  const std::string tail = R"("})";
  std::string at_cap = head + std::string(kMaxIncomingFrameBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_cap.size(), 262'144u);
  EXPECT_TRUE(parse_incoming(at_cap).has_value());
  std::string over = head + std::string(kMaxIncomingFrameBytes + 1 - head.size() - tail.size(), 'x') + tail;
  EXPECT_FALSE(parse_incoming(over).has_value());
}

TEST(RelayFrames, SubscribedCancelAndIgnoredTypes) {
  for (std::string_view text : {R"({"v":1,"type":"subscribed"})", R"({"v":1,"type":"subscribed","deviceId":""})",
                                R"({"v":1,"type":"subscribed","deviceId":5})", R"({"v":1,"type":"agent_cancel"})",
                                R"({"v":1,"type":"agent_cancel","jobId":""})",
                                R"({"v":1,"type":"agent_cancel","jobId":null})"}) {
    EXPECT_FALSE(parse_incoming(text).has_value()) << text;
  }
  auto cancel = parse_incoming(R"({"v":1,"type":"agent_cancel","jobId":" j "})");
  ASSERT_TRUE(cancel && cancel->get<IncomingFrame::AgentCancel>());
  EXPECT_EQ(cancel->get<IncomingFrame::AgentCancel>()->job_id, " j ");

  for (std::string_view type : {"agent_event", "agent_error", "agent_done", "job_accepted", "no_device"}) {
    auto frame = parse_incoming(std::string(R"({"v":1,"type":")") + std::string(type) + R"(","jobId":7,"x":[1,{}]})");
    ASSERT_TRUE(frame.has_value()) << type;
    EXPECT_NE(frame->get<IncomingFrame::Ignored>(), nullptr) << type;
  }
}

TEST(RelayFrames, AgentJobMembers) {
  auto full = job_of(R"({"v":1,"type":"agent_job","jobId":"j1","orgId":"o","userId":"u","deviceId":"d","tool":"Claude",)"
                     R"("conversationId":"c","prompt":"hi","system":"be brief","maxTurns":3,"extra":{"a":[1]},)"
                     R"("context":{"messages":[{"role":"user","content":"earlier","x":1},["assistant","reply"],[]],"cwd":"/tmp"}})");
  ASSERT_TRUE(full.has_value());
  AgentJob want{"j1", "o", "u", "d", "Claude", "c", "hi", "be brief",
                AgentJobContext{{{"user", "earlier"}, {"assistant", "reply"}, {"", ""}}, "/tmp"}, 3};
  EXPECT_EQ(*full, want);

  auto minimal = job_of(job_frame(""));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(*minimal, (AgentJob{"j1", "", "", "", "", "", "p", std::nullopt, std::nullopt, std::nullopt}));

  struct Case {
    std::string extra;
    bool accepted;
  };
  const Case cases[] = {
      {R"(,"orgId":null)", false},
      {R"(,"userId":null)", false},
      {R"(,"tool":5)", false},
      {R"(,"conversationId":[])", false},
      {R"(,"system":null)", true},
      {R"(,"system":1)", false},
      {R"(,"context":null)", true},
      {R"(,"context":"x")", false},
      {R"(,"context":{"messages":null})", false},
      {R"(,"context":{"messages":{}})", false},
      {R"(,"context":{"messages":[{"role":null}]})", false},
      {R"(,"context":{"messages":[5]})", false},
      {R"(,"context":{"messages":[["a","b","c"]]})", false},
      {R"(,"context":{"cwd":null})", true},
      {R"(,"context":{"cwd":1})", false},
      {R"(,"context":[[],"/w",1])", false},
      {R"(,"maxTurns":null)", true},
      {R"(,"maxTurns":0)", true},
      {R"(,"maxTurns":18446744073709551615)", true},
      {R"(,"maxTurns":18446744073709551616)", false},
      {R"(,"maxTurns":-1)", false},
      {R"(,"maxTurns":2.5)", false},
      {R"(,"maxTurns":2.0)", false},
      {R"(,"maxTurns":"3")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(job_of(job_frame(c.extra)).has_value(), c.accepted) << c.extra;

  EXPECT_EQ(job_of(job_frame(R"(,"maxTurns":0)"))->max_turns, 0u);
  EXPECT_EQ(job_of(job_frame(R"(,"system":null,"context":null,"maxTurns":null)"))->system, std::nullopt);

  auto array_context = job_of(job_frame(R"(,"context":[[{"role":"user","content":"x"}],"/work dir"])"));
  ASSERT_TRUE(array_context && array_context->context);
  EXPECT_EQ(array_context->context->cwd, "/work dir");
  EXPECT_EQ(array_context->context->messages, (std::vector<AgentJobMessage>{{"user", "x"}}));
  auto short_context = job_of(job_frame(R"(,"context":[])"));
  ASSERT_TRUE(short_context && short_context->context);
  EXPECT_EQ(*short_context->context, AgentJobContext{});
}

TEST(RelayFrames, AgentJobIdAndPromptRules) {
  EXPECT_FALSE(job_of(R"({"v":1,"type":"agent_job","jobId":"j1"})"));
  EXPECT_FALSE(job_of(R"({"v":1,"type":"agent_job","jobId":"j1","prompt":null})"));
  EXPECT_FALSE(job_of(R"({"v":1,"type":"agent_job","jobId":"j1","prompt":3})"));
  EXPECT_FALSE(job_of(R"({"v":1,"type":"agent_job","jobId":"","prompt":"p"})"));
  EXPECT_FALSE(job_of(R"({"v":1,"type":"agent_job","jobId":5,"prompt":"p"})"));
  EXPECT_FALSE(job_of(R"({"v":1,"type":"agent_job","prompt":"p"})"));
  auto empty_prompt = job_of(R"({"v":1,"type":"agent_job","jobId":"j1","prompt":""})");
  ASSERT_TRUE(empty_prompt);
  EXPECT_EQ(empty_prompt->prompt, "");
  auto space_id = job_of(R"({"v":1,"type":"agent_job","jobId":" ","prompt":"p"})");
  ASSERT_TRUE(space_id);
  EXPECT_EQ(space_id->job_id, " ");
}

TEST(RelayFrames, RepeatedKeyKeepsTheLastValue) {
  auto job = job_of(R"({"v":1,"type":"agent_job","jobId":"a","prompt":"p","tool":"codex","jobId":"b","tool":"gemini"})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->job_id, "b");
  EXPECT_EQ(job->tool, "gemini");
}

TEST(RelayFrames, DeepNestingInAnUnknownMemberIsHarmless) {
  const std::size_t depth = 120'000;
  std::string text = R"({"v":1,"type":"agent_job","jobId":"j1","prompt":"p","junk":)";
  text += std::string(depth, '[') + std::string(depth, ']') + "}";
  ASSERT_LE(text.size(), kMaxIncomingFrameBytes);
  EXPECT_TRUE(job_of(text).has_value());
  EXPECT_FALSE(parse_incoming(std::string(200'000, '[')).has_value());
}

TEST(RelayFrames, NonEmptyStr) {
  const Json v = Json::parse(R"({"a":"x","b":"","c":1,"d":null})");
  EXPECT_EQ(non_empty_str(v, "a"), "x");
  EXPECT_EQ(non_empty_str(v, "b"), std::nullopt);
  EXPECT_EQ(non_empty_str(v, "c"), std::nullopt);
  EXPECT_EQ(non_empty_str(v, "d"), std::nullopt);
  EXPECT_EQ(non_empty_str(v, "e"), std::nullopt);
  EXPECT_EQ(non_empty_str(Json::array({"a"}), "a"), std::nullopt);
}

}  // namespace
