// The metadata reader against nlohmann::json as an independent JSON parser.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "kelpforge_pty_core/session_log/line_metadata.hpp"

namespace {

using kelpforge_pty_core::session_log::kMaxJsonDepth;
using kelpforge_pty_core::session_log::LineMetadata;
using kelpforge_pty_core::session_log::read_line_metadata;
using json = nlohmann::json;

std::size_t depth(const json& v) {
  std::size_t d = 0;
  if (v.is_structured())
    for (const auto& item : v) d = std::max(d, depth(item));
  return v.is_structured() ? d + 1 : 0;
}

std::optional<std::string> first(const json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return std::nullopt;
}

// What the metadata must be, computed from a parsed document.
std::optional<LineMetadata> oracle(const std::string& line) {
  // nlohmann::json reads a raw NUL byte as the end of the text; JSON has no raw NUL at all.
  if (line.starts_with("\xEF\xBB\xBF") || line.find('\0') != std::string::npos) return std::nullopt;
  const json v = json::parse(line, nullptr, false);
  if (v.is_discarded() || !v.is_object() || depth(v) > kMaxJsonDepth) return std::nullopt;
  LineMetadata m;
  m.session_id = first(v, {"sessionId", "session_id", "conversation_id", "conversationId", "sid"});
  m.timestamp = first(v, {"timestamp", "ts", "time", "created_at", "createdAt"});
  m.event_id = first(v, {"uuid", "messageId", "message_id", "id", "event_id", "eventId"});
  m.event_type = first(v, {"type", "record_type", "recordType", "kind", "event", "event_type"});
  auto msg = v.find("message");
  if (msg != v.end() && msg->is_object() && msg->contains("role") && (*msg)["role"].is_string())
    m.role = (*msg)["role"].get<std::string>();
  else
    m.role = first(v, {"role"});
  return m;
}

bool same(const std::optional<LineMetadata>& a, const std::optional<LineMetadata>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->session_id == b->session_id && a->timestamp == b->timestamp && a->event_id == b->event_id &&
         a->event_type == b->event_type && a->role == b->role;
}

std::string random_json_like(std::mt19937_64& rng) {
  static const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", " ", "\"", "\"type\"", "\"kind\"", "\"message\"", "\"role\"", "\"sid\"",
      "\"uuid\"", "\"ts\"", "\"\"", "\"x\"", "\"a\\\"b\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud800\"",
      "\"\\udc00x\"", "\"\\q\"", "0", "-0", "12", "1.5", "1e400", "1e-400", "-", "01", "1.", ".5", "1e", "true",
      "false", "null", "nul", std::string(1, '\0'), "\t", "\n", "\"\t\"", "\xC3\xA9", "\xFF", "\"\xC3\xA9\"", "123456789012345678901234"};
  std::string s;
  const int n = 1 + static_cast<int>(rng() % 24);
  for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  return s;
}

// Well-formed objects with metadata keys, so acceptance is exercised as much as refusal.
std::string random_object(std::mt19937_64& rng, int level = 0) {
  static const std::vector<std::string> keys = {"type", "kind", "message", "role", "sid", "uuid", "ts", "id",
                                                "session_id", "x", "t\\u0079pe", "content"};
  static const std::vector<std::string> scalars = {"\"\"", "\"a\"", "\"b\\n\"", "1", "-2.5e3", "true", "null",
                                                   "\"\\u00e9\""};
  std::string s = "{";
  const int n = static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "\"" + keys[rng() % keys.size()] + "\":";
    const auto r = rng() % 6;
    if (r == 0 && level < 3) s += random_object(rng, level + 1);
    else if (r == 1) s += "[" + scalars[rng() % scalars.size()] + "]";
    else s += scalars[rng() % scalars.size()];
  }
  return s + "}";
}

TEST(LineMetadata, AgreesWithAnIndependentParser) {
  std::mt19937_64 rng(7);
  std::size_t accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string line = i % 2 ? random_json_like(rng) : random_object(rng);
    const auto want = oracle(line);
    ASSERT_TRUE(same(read_line_metadata(line), want)) << line;
    accepted += want.has_value();
  }
  EXPECT_GT(accepted, 15000u);
}

TEST(LineMetadata, NestingCapCountsContainers) {
  const std::string ok = std::string(kMaxJsonDepth - 1, '[');
  EXPECT_TRUE(read_line_metadata("{\"a\":" + ok + std::string(kMaxJsonDepth - 1, ']') + "}").has_value());
  EXPECT_FALSE(read_line_metadata("{\"a\":" + ok + "[" + std::string(kMaxJsonDepth, ']') + "}").has_value());
  // A hostile line of a million brackets is refused without deep recursion.
  EXPECT_FALSE(read_line_metadata(std::string(1 << 20, '[')).has_value());
}

}  // namespace
