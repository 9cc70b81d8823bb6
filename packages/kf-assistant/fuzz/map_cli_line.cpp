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

std::string line_for(const std::string& inner, unsigned shape, std::mt19937_64& rng) {
  switch (shape % 6) {
    case 0:
      return json{{"type", "assistant"},
                  {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", inner}}})}}}}
          .dump();
    case 1:
      return json{{"type", "user"},
                  {"message",
                   {{"role", "user"},
                    {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", inner}}})}}}}
          .dump();
    case 2:
      return json{{"content", json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"},
                                            {"input", {{"command", inner}, {"note", json::array({inner})}}}}})}}
          .dump();
    case 3: return "say \" then " + escaped(inner, rng) + " done";
    case 4: return json{{"type", "item.delta"}, {"delta", inner}}.dump();
    default: return inner;
  }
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
  const std::string line = line_for(inner, static_cast<unsigned char>(input[1]) / 4, rng);

  std::uint64_t counter = 0;
  mapping::StreamState stream;
  for (const auto& event : mapping::map_cli_line(mapping::AgentKind::Claude, line, counter, stream)) {
    std::vector<std::string> texts;
    kf_core::assistant::testing::append_decoded_texts(
        json::parse(kf_core::assistant::protocol::agent_event_frame("job", event)), texts);
    for (const auto& text : texts) {
      if (text.find(p.secret) == std::string::npos) continue;
      std::fprintf(stderr, "map_cli_line fuzz failure: a planted secret left\nline: %s\nframe text: %s\n", line.c_str(),
                   text.c_str());
      std::abort();
    }
  }
  return 0;
}
