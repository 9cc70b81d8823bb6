// A differential run of the relay's mapping against the independent reference rules: a
// secret that the reference redacts in a line of noise is planted into a line of tool
// output, wrapped in JSON one to four levels deep, behind escapes, after a stray quote, as a
// tool's input or result; no text of any frame that map_cli_line makes from it, read with
// its escapes decoded again and again, may hold the secret.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelpforge_pty_core/redact/reference.hpp"
#include "kf_core/assistant/mapping.hpp"
#include "kf_core/assistant/protocol.hpp"
#include "assistant/frame_texts.hpp"

namespace {

using nlohmann::json;
namespace mapping = kf_core::assistant::mapping;

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Planted {
  std::string text;    // what goes into the line
  std::string secret;  // what must not come out
};

Planted plant(unsigned kind, std::mt19937_64& rng) {
  const auto chars = [&](std::size_t n, std::string_view set) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(set[rng() % set.size()]);
    return s;
  };
  const std::string v = chars(40, kAlnum);
  switch (kind % 10) {
    case 0: return {"ghp_" + v, v};
    case 1: return {"sk_live_" + v, v};
    case 2: { const std::string t = chars(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"); return {"AKIA" + t, t}; }
    case 3: { const std::string t = chars(30, "ABCDEFabcdef0123456789-") + "x"; return {"xoxb-" + t, t}; }
    case 4: return {"postgres://app:" + v + "@db.internal/app", v};
    case 5: return {"DB_PASSWORD=" + v, v};
    case 6: return {"Bearer " + v, v};
    case 7: return {"sk-ant-" + v, v};
    case 8: return {"_authToken=" + v, v};
    default: return {"--password " + v, v};
  }
}

// One level of JSON string escaping, and sometimes a letter written as \u.
std::string escaped(std::string_view text, std::mt19937_64& rng) {
  std::string out = json(std::string(text)).dump();
  out = out.substr(1, out.size() - 2);
  if (rng() % 3 == 0 && !out.empty() && out[0] >= 'a' && out[0] <= 'z') {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(out[0]));
    out = buf + out.substr(1);
  }
  return out;
}

// The lines a tool of each kind writes that carry the text, in each of its shapes: Claude's
// assistant text, tool input and tool result (a string, an array of blocks, JSON text);
// Codex's payload message, function call and its output; Gemini's streamed chunks (the
// text split between two of them), its error line and plain text; and lines that are only
// partly JSON.
using Shape = std::vector<std::string>;
std::vector<Shape> shapes_for(const std::string& inner, std::mt19937_64& rng) {
  std::vector<Shape> out;
  const auto claude = [](const json& content, const char* role) {
    return json{{"type", role}, {"message", {{"role", role}, {"content", content}}}, {"session_id", "s"}}.dump();
  };
  out.push_back({claude(json::array({{{"type", "text"}, {"text", inner}}}), "assistant")});
  out.push_back({claude(json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", inner}}}), "user")});
  out.push_back({claude(json::array({{{"type", "tool_result"},
                                      {"tool_use_id", "t"},
                                      {"content", json::array({{{"type", "text"}, {"text", inner}}})}}}),
                        "user")});
  out.push_back({claude(json::array({{{"type", "tool_result"},
                                      {"tool_use_id", "t"},
                                      {"content", json{{"stdout", inner}, {"exit_code", 0}}.dump()}}}),
                        "user")});
  out.push_back({claude(json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"},
                                      {"input", {{"command", inner}, {"note", json::array({inner})}}}}}),
                        "assistant")});
  out.push_back({json{{"type", "response_item"},
                      {"payload", {{"type", "message"}, {"role", "assistant"},
                                   {"content", json::array({{{"type", "output_text"}, {"text", inner}}})}}}}
                     .dump()});
  out.push_back({json{{"content", json::array({{{"type", "function_call"}, {"call_id", "c"}, {"name", "shell"},
                                               {"arguments", json{{"command", json::array({"bash", "-lc", inner})}}.dump()}}})}}
                     .dump()});
  out.push_back({json{{"content", json::array({{{"type", "function_call_output"}, {"call_id", "c"},
                                               {"output", json{{"output", inner}, {"metadata", {{"exit_code", 0}}}}.dump()}}})}}
                     .dump()});
  {
    // Split at a character boundary.
    std::size_t at = inner.empty() ? 0 : rng() % (inner.size() + 1);
    while (at > 0 && at < inner.size() && (static_cast<unsigned char>(inner[at]) & 0xC0) == 0x80) --at;
    const auto chunk = [](const std::string& text) {
      return json{{"type", "message"}, {"role", "assistant"}, {"content", text}, {"delta", true}}.dump();
    };
    out.push_back({chunk(inner.substr(0, at)), chunk(inner.substr(at)),
                   json{{"type", "result"}, {"status", "success"}}.dump()});
  }
  out.push_back({json{{"type", "error"}, {"severity", "error"}, {"message", inner}}.dump()});
  out.push_back({json{{"type", "item.delta"}, {"delta", inner}}.dump()});
  out.push_back({"say \" then " + escaped(inner, rng) + " done"});
  out.push_back({inner});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint64_t seed = 1469598103934665603ULL;
  for (const char c : input) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::mt19937_64 rng(seed);

  // Noise: the input itself, cut to whole bytes of printable ASCII and white space.
  std::string noise;
  for (const char c : input.substr(3)) noise.push_back((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t' ? c : ' ');
  const Planted p = plant(static_cast<unsigned char>(input[0]), rng);
  const std::size_t at = noise.size() * static_cast<unsigned char>(input[2]) / 256;
  const std::string plain = noise.substr(0, at) + " " + p.text + " " + noise.substr(at);

  // Only what the reference redacts in the plain line is asked of the relay.
  if (kelpforge_pty_core::redact::redact_line_reference(plain).text.find(p.secret) != std::string::npos) return 0;

  std::string inner = plain;
  const unsigned levels = static_cast<unsigned char>(input[1]) % 4;
  for (unsigned i = 0; i < levels; ++i) inner = json{{"v", inner}, {"n", i}}.dump();
  if (levels > 0 && rng() % 2 == 0) inner = "partly " + inner.substr(0, inner.size() - 1);
  for (const Shape& lines : shapes_for(inner, rng)) {
    std::uint64_t counter = 0;
    mapping::StreamState stream;
    std::vector<kf_core::assistant::protocol::AgentStreamEvent> events;
    for (const auto& line : lines) {
      for (auto& event : mapping::map_cli_line(mapping::AgentKind::Claude, line, counter, stream)) {
        events.push_back(std::move(event));
      }
    }
    for (auto& event : mapping::flush_held(stream)) events.push_back(std::move(event));
    for (const auto& event : events) {
      std::vector<std::string> texts;
      kf_core::assistant::testing::append_decoded_texts(
          json::parse(kf_core::assistant::protocol::agent_event_frame("job", event)), texts);
      for (const auto& text : texts) {
        if (text.find(p.secret) == std::string::npos) continue;
        std::fprintf(stderr, "map_cli_line fuzz failure: a planted secret left\nline: %s\nframe text: %s\n",
                     lines.front().c_str(), text.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
