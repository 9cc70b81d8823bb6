// A message that a tool streams in chunks ("delta": true): a secret split between two
// chunks still leaves as one marker, because the end of each chunk waits for the next.

#include <gtest/gtest.h>

#include "assistant/mapping_events.hpp"

namespace {

using namespace kf_core::assistant::mapping;
using kf_core::assistant::protocol::agent_event_frame;
using kf_core::assistant::protocol::AgentStreamEvent;
using kf_core::assistant::testing::delta;
using kf_core::assistant::testing::Events;
using nlohmann::json;

std::string chunk(const std::string& text, const std::string& role = "assistant") {
  return json{{"type", "message"}, {"timestamp", "2025-01-01T00:00:00Z"}, {"role", role}, {"content", text}, {"delta", true}}
      .dump();
}
const std::string kResult = R"({"type":"result","status":"success","stats":{"total_tokens":10}})";

// The events of the lines, one stream, with what is held at the end let go.
Events stream_events(const std::vector<std::string>& lines) {
  StreamState stream;
  std::uint64_t counter = 0;
  Events out;
  for (const auto& line : lines) {
    for (auto& e : map_cli_line(AgentKind::Gemini, line, counter, stream)) out.push_back(std::move(e));
  }
  for (auto& e : flush_held(stream)) out.push_back(std::move(e));
  return out;
}

std::string joined_text(const Events& events) {
  std::string out;
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, AgentStreamEvent::Kind::ContentDelta);
    out += e.text;
  }
  return out;
}

TEST(StreamedChunks, ASecretSplitAnywhereLeavesAsOneMarker) {
  struct Case {
    std::string text;
    std::string secret;  // no 8 characters of it may leave
    std::string want;    // the text that the deltas add up to
  };
  const Case cases[] = {
      {"my token is ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8 for now", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8",
       "my token is [REDACTED-GH-TOKEN] for now"},
      {"db at postgres://app:Chunk3dPassw0rd@db.internal/app ok", "Chunk3dPassw0rd",
       "db at postgres://app:[REDACTED-DSN-PW]@db.internal/app ok"},
      {"set DB_PASSWORD=Chunk3dPassw0rd then run", "Chunk3dPassw0rd", "set DB_PASSWORD=[REDACTED-ENV] then run"},
      {"set API_TOKEN = Chunk3dPassw0rd then run", "Chunk3dPassw0rd", "set API_TOKEN=[REDACTED-ENV] then run"},
      {"header Authorization: Bearer Chunk3dB3arerT0kenV4lue99 sent", "Chunk3dB3arerT0kenV4lue99",
       "header Authorization: Bearer [REDACTED-BEARER] sent"},
      {"key AKIAIOSFODNN7EXAMPLE in use", "IOSFODNN7EXAMPLE", "key [REDACTED-AWS-KEY] in use"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= c.text.size(); ++at) {
      SCOPED_TRACE(c.text.substr(0, at) + " | " + c.text.substr(at));
      const Events got = stream_events({chunk(c.text.substr(0, at)), chunk(c.text.substr(at)), kResult});
      EXPECT_EQ(joined_text(got), c.want);
      for (const auto& e : got) {
        const std::string frame = agent_event_frame("j", e);
        for (std::size_t i = 0; i + 8 <= c.secret.size(); ++i) {
          ASSERT_EQ(frame.find(c.secret.substr(i, 8)), std::string::npos) << frame;
        }
      }
    }
  }
}

TEST(StreamedChunks, WhatIsHeldGoesOutBeforeTheNextLineOrAtTheEnd) {
  // Held back: the last two runs; sent: the rest, as it comes.
  EXPECT_EQ(stream_events({chunk("Hello there, how are you"), chunk(" today? Fine."), kResult}),
            (Events{delta("Hello there, how "), delta("are you "), delta("today? Fine.")}));
  // A line that is no chunk lets the held text go first, then gives its own events.
  EXPECT_EQ(stream_events({chunk("one two three"), R"({"type":"error","message":"stopped"})"}),
            (Events{delta("one "), delta("two three"), delta("stopped")}));
  // A chunk of another message's role lets it go too; muted chunks are never held.
  EXPECT_EQ(stream_events({chunk("one two three"), chunk("a user line", "user"), chunk("four five six")}),
            (Events{delta("one "), delta("two three"), delta("four "), delta("five six")}));
  // A run longer than the bound is held only up to the bound.
  const std::string run(3 * kHeldChunkBytes, 'x');
  const Events got = stream_events({chunk("start " + run), kResult});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text.size(), kHeldChunkBytes);
  EXPECT_EQ(got[0].text + got[1].text, "start " + run);
}

TEST(StreamedChunks, TheStreamSaysWhenHeldTextIsDue) {
  StreamState stream;
  std::uint64_t counter = 0;
  EXPECT_FALSE(held_due(stream));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, chunk("only two"), counter, stream), Events{});
  const auto due = held_due(stream);
  ASSERT_TRUE(due);
  EXPECT_GE(*due, before + kHeldChunkWait);
  EXPECT_LE(kHeldChunkWait, std::chrono::milliseconds(250));
  EXPECT_EQ(flush_held(stream), Events{delta("only two")});
  EXPECT_FALSE(held_due(stream));
  EXPECT_EQ(flush_held(stream), Events{});
  // A line on its own holds nothing back.
  EXPECT_EQ(map_cli_line(AgentKind::Gemini, chunk("only two"), counter), Events{delta("only two")});
}

}  // namespace
