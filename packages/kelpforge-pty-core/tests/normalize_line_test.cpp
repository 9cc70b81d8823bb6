// normalize_line: line ends, blank lines, the 1 MiB cap, metadata from the raw line.

#include <gtest/gtest.h>

#include <string>

#include "kelpforge_pty_core/session_log/normalize_line.hpp"

namespace {

using kelpforge_pty_core::session_log::kMaxTextBytes;
using kelpforge_pty_core::session_log::normalize_line;
using kelpforge_pty_core::session_log::SessionLogEvent;

const std::string kToken = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";

SessionLogEvent must(std::string_view line) {
  auto ev = normalize_line(2, line, "agent-relay", 41);
  EXPECT_TRUE(ev.has_value()) << line;
  return ev.value_or(SessionLogEvent{});
}

TEST(LineEnds, AreCutButTrailingSpacesStay) {
  EXPECT_EQ(must("hello\r\n").text, "hello");
  EXPECT_EQ(must("hello  \n\n\r\n\r").text, "hello  ");
  EXPECT_EQ(must("a\rb\n").text, "a\rb");
  EXPECT_EQ(must("\ttabbed").text, "\ttabbed");
}

TEST(BlankLines, GiveNoEvent) {
  for (std::string_view line : {"", "\n", "\r\n", "   \t  ", " \t\r\n", "\xE3\x80\x80\xC2\xA0\n"})
    EXPECT_FALSE(normalize_line(0, line, "d", 0).has_value()) << line;
  EXPECT_TRUE(normalize_line(0, "\x1C", "d", 0).has_value());
}

TEST(PlainText, IsATextEventWithTheCallersValues) {
  const auto ev = must("Building project... " + kToken);
  EXPECT_EQ(ev.text, "Building project... [REDACTED-GH-TOKEN]");
  EXPECT_EQ(ev.tags, (std::vector<std::string>{"GH-TOKEN"}));
  EXPECT_EQ(ev.event_type, "text");
  EXPECT_EQ(ev.session_id, "agent-relay");
  EXPECT_FALSE(ev.event_id || ev.timestamp || ev.role || ev.untruncated_len);
  EXPECT_EQ(ev.agent, 2);
  EXPECT_EQ(ev.seq, 41u);
}

TEST(Cap, ExactlyOneMebibyteIsNotCut) {
  const auto ev = must(std::string(kMaxTextBytes, 'a'));
  EXPECT_EQ(ev.text.size(), kMaxTextBytes);
  EXPECT_TRUE(ev.tags.empty());
  EXPECT_FALSE(ev.untruncated_len);
}

TEST(Cap, OneByteMoreIsCutAndTagged) {
  const auto ev = must(std::string(kMaxTextBytes + 1, 'a') + "\r\n");
  EXPECT_EQ(ev.text.size(), kMaxTextBytes);
  EXPECT_EQ(ev.tags, (std::vector<std::string>{"TRUNCATED"}));
  EXPECT_EQ(ev.untruncated_len, kMaxTextBytes + 1);
}

TEST(Cap, NeverSplitsACharacter) {
  std::string line;
  while (line.size() <= kMaxTextBytes) line += "\xE2\x82\xAC";  // three-byte euro signs: 1,048,578 bytes
  const auto ev = must(line);
  EXPECT_EQ(ev.text.size(), kMaxTextBytes - 1);
  EXPECT_EQ(ev.text.substr(ev.text.size() - 3), "\xE2\x82\xAC");
  EXPECT_EQ(ev.untruncated_len, line.size());
  std::string four;
  while (four.size() <= kMaxTextBytes) four += "\xF0\x9F\x98\x80";  // four-byte characters: 1,048,580 bytes
  EXPECT_EQ(must(four).text.size(), kMaxTextBytes);
  EXPECT_EQ(must("x" + four).text.size(), kMaxTextBytes - 3);
}

TEST(Cap, AppliesToTheRedactedTextAndComesAfterTheRuleNames) {
  const std::string padded = kToken + " " + std::string(kMaxTextBytes, 'b');
  const auto ev = must(padded);
  EXPECT_EQ(ev.tags, (std::vector<std::string>{"GH-TOKEN", "TRUNCATED"}));
  EXPECT_EQ(ev.untruncated_len, std::string("[REDACTED-GH-TOKEN] ").size() + kMaxTextBytes);
  // Longer than the cap as received, exactly the cap once redacted: not cut.
  const std::string shrinks = kToken + " " + std::string(kMaxTextBytes - 20, 'b');
  ASSERT_GT(shrinks.size(), kMaxTextBytes);
  const auto whole = must(shrinks);
  EXPECT_EQ(whole.text.size(), kMaxTextBytes);
  EXPECT_EQ(whole.tags, (std::vector<std::string>{"GH-TOKEN"}));
  EXPECT_FALSE(whole.untruncated_len);
}

struct MetaCase {
  std::string name;
  std::string line;
  std::string session_id;
  std::optional<std::string> event_id, timestamp, role;
  std::string event_type;
};
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class Metadata : public ::testing::TestWithParam<MetaCase> {};

TEST_P(Metadata, ComesFromTheLineAsReceived) {
  const MetaCase& c = GetParam();
  const auto ev = must(c.line);
  EXPECT_EQ(ev.session_id, c.session_id);
  EXPECT_EQ(ev.event_id, c.event_id);
  EXPECT_EQ(ev.timestamp, c.timestamp);
  EXPECT_EQ(ev.role, c.role);
  EXPECT_EQ(ev.event_type, c.event_type);
}

const std::string D = "agent-relay";
const std::optional<std::string> none;

const std::vector<MetaCase> kMetaCases = {
    {"session_sessionId", R"({"sessionId":"s"})", "s", none, none, none, "event"},
    {"session_session_id", R"({"session_id":"s"})", "s", none, none, none, "event"},
    {"session_conversation_id", R"({"conversation_id":"s"})", "s", none, none, none, "event"},
    {"session_conversationId", R"({"conversationId":"s"})", "s", none, none, none, "event"},
    {"session_sid", R"({"sid":"s"})", "s", none, none, none, "event"},
    {"session_order", R"({"sid":"a","conversationId":"b","session_id":"c"})", "c", none, none, none, "event"},
    {"session_empty_and_number_passed_over", R"({"sessionId":"","session_id":7,"sid":"x"})", "x", none, none, none,
     "event"},
    {"timestamp", R"({"timestamp":"2025-06-11T10:00:00Z"})", D, none, "2025-06-11T10:00:00Z", none, "event"},
    {"timestamp_ts", R"({"ts":"1718100000"})", D, none, "1718100000", none, "event"},
    {"timestamp_time", R"({"time":"t"})", D, none, "t", none, "event"},
    {"timestamp_created_at", R"({"created_at":"c"})", D, none, "c", none, "event"},
    {"timestamp_createdAt", R"({"createdAt":"c"})", D, none, "c", none, "event"},
    {"timestamp_number_is_passed_over", R"({"timestamp":1718100000,"createdAt":"c"})", D, none, "c", none, "event"},
    {"timestamp_order", R"({"createdAt":"b","ts":"a"})", D, none, "a", none, "event"},
    {"event_uuid", R"({"uuid":"u"})", D, "u", none, none, "event"},
    {"event_messageId", R"({"messageId":"m"})", D, "m", none, none, "event"},
    {"event_message_id", R"({"message_id":"m"})", D, "m", none, none, "event"},
    {"event_id", R"({"id":"i"})", D, "i", none, none, "event"},
    {"event_event_id", R"({"event_id":"e"})", D, "e", none, none, "event"},
    {"event_eventId", R"({"eventId":"e"})", D, "e", none, none, "event"},
    {"event_order", R"({"eventId":"b","id":"a","uuid":""})", D, "a", none, none, "event"},
    {"type", R"({"type":"assistant"})", D, none, none, none, "assistant"},
    {"type_record_type", R"({"record_type":"r"})", D, none, none, none, "r"},
    {"type_recordType", R"({"recordType":"r"})", D, none, none, none, "r"},
    {"type_kind", R"({"type":"","kind":"tool"})", D, none, none, none, "tool"},
    {"type_event", R"({"event":"e"})", D, none, none, none, "e"},
    {"type_event_type", R"({"event_type":"e"})", D, none, none, none, "e"},
    {"type_none", R"({"a":1})", D, none, none, none, "event"},
    {"type_not_a_string", R"({"type":{"x":"y"}})", D, none, none, none, "event"},
    {"role_from_message", R"({"message":{"role":"assistant"},"role":"user"})", D, none, none, "assistant", "event"},
    {"role_empty_in_message", R"({"message":{"role":""}})", D, none, none, "", "event"},
    {"role_top_level", R"({"role":"user"})", D, none, none, "user", "event"},
    {"role_top_level_empty", R"({"role":""})", D, none, none, none, "event"},
    {"role_message_not_object", R"({"message":"hi","role":"system"})", D, none, none, "system", "event"},
    {"role_message_role_not_string", R"({"message":{"role":5},"role":"user"})", D, none, none, "user", "event"},
    {"role_message_without_role", R"({"message":{"content":[{"role":"x"}]},"role":"u"})", D, none, none, "u",
     "event"},
    {"nested_keys_are_not_metadata", R"({"payload":{"type":"x","session_id":"y"}})", D, none, none, none, "event"},
    {"last_duplicate_wins", R"({"type":"a","type":"b"})", D, none, none, none, "b"},
    {"last_duplicate_not_a_string", R"({"type":"a","type":5,"kind":"k"})", D, none, none, none, "k"},
    {"escapes_decoded", R"({"t\u0079pe":"x\u00e9\ud83d\ude00\n"})", D, none, none, none, "x\xC3\xA9\xF0\x9F\x98\x80\n"},
    {"metadata_unredacted", R"({"session_id":"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"})",
     "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", none, none, none, "event"},
    {"whitespace_around", " \t{ \"type\" : \"a\" }\t ", D, none, none, none, "a"},
    {"deep_but_allowed", R"({"type":"t","x":)" + std::string(127, '[') + std::string(127, ']') + "}", D, none, none,
     none, "t"},
    {"too_deep", R"({"type":"t","x":)" + std::string(128, '[') + std::string(128, ']') + "}", D, none, none, none,
     "text"},
    {"array_line", R"([{"type":"a"}])", D, none, none, none, "text"},
    {"string_line", R"("just a string")", D, none, none, none, "text"},
    {"number_line", "42", D, none, none, none, "text"},
    {"trailing_garbage", R"({"type":"a"} x)", D, none, none, none, "text"},
    {"trailing_comma", R"({"type":"a",})", D, none, none, none, "text"},
    {"lone_surrogate", R"({"type":"\ud800"})", D, none, none, none, "text"},
    {"control_character_in_string", "{\"type\":\"a\tb\"}", D, none, none, none, "text"},
    {"number_overflow", R"({"type":"a","n":1e400})", D, none, none, none, "text"},
    {"number_underflow_is_zero", R"({"type":"a","n":-1.5e-400})", D, none, none, none, "a"},
    {"leading_zero", R"({"type":"a","n":01})", D, none, none, none, "text"},
    {"byte_order_mark", "\xEF\xBB\xBF{\"type\":\"a\"}", D, none, none, none, "text"},
    {"ill_formed_utf8", "{\"type\":\"a\xFF\"}", D, none, none, none, "text"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Metadata, ::testing::ValuesIn(kMetaCases),
                         [](const auto& info) { return info.param.name; });

TEST(RedactedJson, MaySwallowTheClosingQuoteWhileMetadataComesFromTheRawLine) {
  const auto ev = must(R"({"type":"tool_result","content":"export API_TOKEN=abc"})");
  EXPECT_EQ(ev.text, R"({"type":"tool_result","content":"export API_TOKEN=[REDACTED-ENV])");
  EXPECT_EQ(ev.event_type, "tool_result");
  EXPECT_EQ(ev.tags, (std::vector<std::string>{"ENV-SECRET"}));
}

TEST(IllFormedUtf8, TextIsRepairedAndLineIsText) {
  const auto ev = must("\xFF{\"type\":\"a\"}");
  EXPECT_EQ(ev.text, "\xEF\xBF\xBD{\"type\":\"a\"}");
  EXPECT_EQ(ev.event_type, "text");
}

}  // namespace
