// normalize_line on any bytes: never fails, keeps the cap, never splits a character, and
// reads the same metadata as an independent JSON parser.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelpforge_pty_core/session_log/normalize_line.hpp"
#include "kelpforge_pty_core/session_log/line_metadata.hpp"
#include "kf_core/util/unicode.hpp"

namespace {

using namespace kelpforge_pty_core;
using json = nlohmann::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "normalize_line fuzz failure: %s\n", what);
  std::abort();
}

std::size_t depth(const json& v, std::size_t limit) {
  if (!v.is_structured() || limit == 0) return v.is_structured() ? 1 : 0;
  std::size_t d = 0;
  for (const auto& item : v) d = std::max(d, depth(item, limit - 1));
  return d + 1;
}

std::string expected_type(std::string_view body) {
  // nlohmann::json reads a raw NUL byte as the end of the text; JSON has no raw NUL at all.
  if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos) return "text";
  const json v = json::parse(body.begin(), body.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object() || depth(v, session_log::kMaxJsonDepth + 1) > session_log::kMaxJsonDepth)
    return "text";
  for (const char* key : {"type", "record_type", "recordType", "kind", "event", "event_type"}) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return "event";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto ev = session_log::normalize_line(1, line, "agent-relay", size);
  std::string_view body = line;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (kf_core::util::is_blank(body) != !ev.has_value()) fail("blank-line decision");
  if (!ev) return 0;
  if (ev->text.size() > session_log::kMaxTextBytes) fail("text over the cap");
  if (!kf_core::util::is_valid_utf8(ev->text)) fail("text is not UTF-8");
  const bool cut = !ev->tags.empty() && ev->tags.back() == "TRUNCATED";
  if (cut != ev->untruncated_len.has_value()) fail("TRUNCATED tag and length disagree");
  if (ev->agent != 1 || ev->seq != size) fail("caller's values not copied");
  if (body.size() <= (256u << 10) && ev->event_type != expected_type(body)) fail("event type differs from the oracle");
  return 0;
}
