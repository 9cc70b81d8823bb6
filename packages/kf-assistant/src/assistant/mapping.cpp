// Tool names and the mapping of one standard-output line to relay events. The JSON that
// is read here is the line as the tool wrote it; what leaves is redacted string by string
// after decoding (emitted_text), since a redaction of the raw line can neither see behind
// JSON escapes nor be trusted to leave the JSON whole.

#include "kf_core/assistant/mapping.hpp"

#include <array>
#include <string>

#include "assistant/emitted_text.hpp"
#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kelpforge_pty_core/session_log/line_metadata.hpp"
#include "kf_core/assistant/held_text.hpp"
#include "kf_core/util/ascii.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::mapping {

namespace {

using detail::EmittedText;
using protocol::AgentStreamEvent;
using Events = std::vector<AgentStreamEvent>;

struct ToolName {
  std::string_view name;
  AgentKind kind;
};
constexpr std::array<ToolName, 8> kToolNames{{
    {"claude", AgentKind::Claude},
    {"claude-code", AgentKind::Claude},
    {"claude_code", AgentKind::Claude},
    {"codex", AgentKind::Codex},
    {"openai-codex", AgentKind::Codex},
    {"gemini", AgentKind::Gemini},
    {"gemini-cli", AgentKind::Gemini},
    {"gemini_cli", AgentKind::Gemini},
}};

namespace session_log = kelpforge_pty_core::session_log;
using util::json::JsonOutline;
using Index = JsonOutline::Index;
using Kind = JsonOutline::Kind;
constexpr Index kNone = JsonOutline::kNone;

// The first of the keys that exists, whatever its type.
Index first_present(const JsonOutline& json, Index value, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    if (const Index found = json.member(value, key); found != kNone) return found;
  }
  return kNone;
}

// The first existing key's text when it is a string, else the fallback; redacted.
std::string first_present_label(const JsonOutline& json, Index value, std::initializer_list<std::string_view> keys,
                                std::string_view fallback, EmittedText& emit) {
  const Index found = first_present(json, value, keys);
  if (json.is(found, Kind::String)) return emit.label(json.text(found));
  return std::string(fallback);
}

Index find_content(const JsonOutline& json, Index value) {
  if (const Index content = json.member(json.member(value, "message"), "content"); content != kNone) return content;
  if (const Index content = json.member(value, "content"); content != kNone) return content;
  return json.member(json.member(value, "payload"), "content");
}

// The result as written, before redaction; values written as JSON are redacted inside
// first, since writing them escapes their strings again.
std::string raw_result_text(const JsonOutline& json, Index value, EmittedText& emit) {
  std::string out;
  if (value == kNone || json.raw(value) == "null") return out;
  if (json.is(value, Kind::String)) return json.text(value);
  if (!json.is(value, Kind::Array)) {
    emit.write_value(json, value, out);
    return out;
  }
  for (Index part = json.first_element(value); part != kNone; part = json.next_element(value, part)) {
    if (json.is(part, Kind::String)) {
      out += json.text(part);
    } else if (const Index text = json.member(part, "text"); json.is(text, Kind::String)) {
      out += json.text(text);
    } else {
      emit.write_value(json, part, out);
    }
  }
  return out;
}

void map_item(const JsonOutline& json, Index item, bool muted, EmittedText& emit, Events& out) {
  const Index type_value = json.member(item, "type");
  if (!json.is(type_value, Kind::String)) return;
  const std::string type = json.text(type_value);

  if (type == "text" || type == "output_text") {
    if (muted) return;
    Index text = json.member(item, "text");
    if (!json.is(text, Kind::String)) text = json.member(item, "content");
    if (!json.is(text, Kind::String)) return;
    const std::string s = json.text(text);
    if (util::is_blank(s)) return;
    out.push_back(AgentStreamEvent::content_delta(emit.output(s)));
  } else if (type == "tool_use" || type == "function_call") {
    std::optional<std::string> input;
    if (const Index found = first_present(json, item, {"input", "arguments", "args"}); found != kNone) {
      emit.write_value(json, found, input.emplace());
      give_back_slack(*input);  // it waits in the event until its frame is written
    }
    std::string tool_id = first_present_label(json, item, {"id", "toolId", "tool_use_id", "call_id"}, "", emit);
    std::string tool_name = first_present_label(json, item, {"name", "toolName"}, "tool", emit);
    out.push_back(AgentStreamEvent::tool_use_json(std::move(tool_id), std::move(tool_name), std::move(input)));
  } else if (type == "tool_result" || type == "function_call_output") {
    std::string tool_id = first_present_label(json, item, {"tool_use_id", "toolId", "call_id", "id"}, "", emit);
    std::string result = raw_result_text(json, first_present(json, item, {"content", "result", "output"}), emit);
    out.push_back(AgentStreamEvent::tool_result(std::move(tool_id), emit.output(result)));
  }
}

void fallback_text(const JsonOutline& json, Index value, EmittedText& emit, Events& out) {
  Index text = kNone;
  for (const auto key : {"delta", "text", "message", "content"}) {
    if (const Index found = json.member(value, key); json.is(found, Kind::String)) {
      text = found;
      break;
    }
  }
  if (text == kNone) {
    if (const Index message = json.member(json.member(value, "payload"), "message"); json.is(message, Kind::String)) {
      text = message;
    }
  }
  if (text == kNone) return;
  const std::string s = json.text(text);
  if (!util::is_blank(s)) out.push_back(AgentStreamEvent::content_delta(emit.output(s)));
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The role a line's events take: its own, else the one its type implies.
std::optional<std::string_view> line_role(std::string_view event_type, const std::optional<std::string>& event_role) {
  if (event_role) return std::string_view(*event_role);
  if (event_type == "system") return "system";
  if (event_type == "user" || event_type == "human") return "user";
  return std::nullopt;
}

bool is_muted(std::optional<std::string_view> role) { return role && (*role == "system" || *role == "user"); }

// The events of a JSON object line by its type and role (read as the normaliser reads them).
Events map_object(const JsonOutline& json, Index value, std::string_view event_type,
                  const std::optional<std::string>& event_role, EmittedText& emit) {
  const auto role = line_role(event_type, event_role);
  const bool muted = is_muted(role);

  Events out;
  if (const Index content = find_content(json, value); content != kNone) {
    if (json.is(content, Kind::Array)) {
      for (Index item = json.first_element(content); item != kNone && !emit.cancelled();
           item = json.next_element(content, item)) {
        map_item(json, item, muted, emit, out);
      }
    } else if (json.is(content, Kind::String)) {
      const std::string s = json.text(content);
      if (!muted && !util::is_blank(s)) out.push_back(AgentStreamEvent::content_delta(emit.output(s)));
    }
  }
  if (out.empty() && !muted) fallback_text(json, value, emit, out);
  return out;
}

// Nothing of a line leaves once the job is cancelled while it is mapped.
Events unless_cancelled(Events events, EmittedText& emit) {
  if (emit.cancelled()) return {};
  return events;
}

// A chunk of a message that the tool streams: its text and the role of its message.
struct Chunk {
  std::string text;
  std::string role;
};

// A JSON object line with "delta": true whose content is a string, in a message that is
// not muted (a muted one gives no text to hold).
std::optional<Chunk> chunk_of(const JsonOutline& json) {
  if (json.reading() != JsonOutline::Reading::Value || !json.is(json.root(), Kind::Object)) return std::nullopt;
  const Index delta = json.member(json.root(), "delta");
  if (!json.is(delta, Kind::Literal) || json.raw(delta) != "true") return std::nullopt;
  const session_log::TypeAndRole meta = session_log::read_type_and_role(json);
  if (meta.event_type == "text") return std::nullopt;
  const auto role = line_role(meta.event_type.value_or("event"), meta.role);
  if (is_muted(role)) return std::nullopt;
  const Index content = find_content(json, json.root());
  if (!json.is(content, Kind::String)) return std::nullopt;
  return Chunk{json.text(content), std::string(role.value_or(""))};
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool has_letter_or_digit(std::string_view run) {
  for (const char c : run) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

struct Run {
  std::size_t begin;
  std::size_t end;
};

// The run of non-blank text that ends last before `at`, if any.
std::optional<Run> run_before(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && is_blank_byte(text[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_blank_byte(text[begin - 1])) --begin;
  if (begin == end) return std::nullopt;
  return Run{begin, end};
}

// A run that names the secret after it: "KEY:" or "KEY=", an option ("--password", "-u"),
// or an authorization scheme word.
bool names_what_follows(std::string_view run) {
  if (run.back() == ':' || run.back() == '=' || run.front() == '-') return true;
  return util::ascii_iequals(run, "bearer") || util::ascii_iequals(run, "basic") || util::ascii_iequals(run, "token");
}

// Where a private key's BEGIN or END boundary that `at` would split begins, else `at`:
// the boundary holds spaces, and the stream's key state needs it whole.
std::size_t before_split_boundary(std::string_view text, std::size_t at) {
  constexpr std::size_t kLongestBoundary = 64;
  std::size_t from = at;
  for (const std::string_view marker : {std::string_view("-----BEGIN "), std::string_view("-----END ")}) {
    if (at == 0) break;
    const std::size_t b = text.rfind(marker, at - 1);
    if (b == std::string_view::npos || at - b > kLongestBoundary) continue;
    const std::size_t close = text.find("-----", b + marker.size());
    if (close == std::string_view::npos || close + 5 > at) from = std::min(from, b);
  }
  return from;
}

// Where the end of a chunk that is held back begins: its last two words (runs of
// non-blank text with a letter or digit), the separators among them ("=", ":"), and the
// words before them that name a secret in them ("Bearer", "KEY:", "--password"), so that a
// secret the next chunk may finish stands whole with what names it; a private key's
// boundary is never split. At most kHeldChunkBytes.
std::size_t held_from(std::string_view text) {
  std::size_t at = text.size();
  int words = 0;
  bool after_separator = false;  // the run taken last was a separator: its name comes too
  while (const auto run = run_before(text, at)) {
    const std::string_view word = text.substr(run->begin, run->end - run->begin);
    const bool is_word = has_letter_or_digit(word);
    if (words >= 2 && is_word && !after_separator && !names_what_follows(word)) break;
    at = run->begin;
    if (is_word) ++words;
    after_separator = !is_word;
    if (text.size() - at > kHeldChunkBytes) break;
  }
  at = before_split_boundary(text, at);
  if (text.size() - at > kHeldChunkBytes) {
    at = text.size() - kHeldChunkBytes;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// The held text, as its own content delta.
void let_held_go(EmittedText& emit, StreamState& stream, Events& out) {
  if (stream.held.empty()) return;
  const std::string held = std::move(stream.held);
  stream.held.clear();
  stream.held_role.clear();
  if (!util::is_blank(held)) out.push_back(AgentStreamEvent::content_delta(emit.output(held)));
}

// A chunk joined to what the stream held back: all of it but its end goes out, the end is
// held back in turn.
Events map_chunk(Chunk chunk, EmittedText& emit, StreamState& stream) {
  Events out;
  if (!stream.held.empty() && stream.held_role != chunk.role) let_held_go(emit, stream, out);
  std::string text = std::move(stream.held);
  text += chunk.text;
  const std::size_t from = held_from(text);
  stream.held.assign(text, from);
  stream.held_role = std::move(chunk.role);
  stream.held_since = std::chrono::steady_clock::now();
  text.resize(from);
  if (!util::is_blank(text)) out.push_back(AgentStreamEvent::content_delta(emit.output(text)));
  return out;
}

}  // namespace

std::optional<AgentKind> agent_kind_for_tool(std::string_view name) {
  const std::string folded = util::ascii_lower(util::trim_white_space(name));
  for (const auto& entry : kToolNames) {
    if (entry.name == folded) return entry.kind;
  }
  return std::nullopt;
}

Events text_delta(std::string_view text) {
  const auto trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return {};
  Events out;
  out.push_back(AgentStreamEvent::content_delta(std::string(trimmed)));
  return out;
}

namespace {

// The events of a line that is no chunk.
Events map_line(std::string_view body, const JsonOutline& json, EmittedText& emit) {
  if (json.reading() == JsonOutline::Reading::NotJson) {
    // An object that the reader cut at its line limit is mapped as far as it goes: its
    // muted parts stay muted and no raw JSON goes out.
    const JsonOutline cut = session_log::read_line_json(body, JsonOutline::Ending::Cut);
    if (session_log::is_object_line(cut)) {
      // The type and role only from what stands whole before the cut; a line whose type
      // and role the cut took away is muted (its tool items still go out).
      session_log::TypeAndRole meta =
          cut.whole_bytes() == body.size()
              ? session_log::read_type_and_role(cut)
              : session_log::read_type_and_role(
                    session_log::read_line_json(body.substr(0, cut.whole_bytes()), JsonOutline::Ending::Cut));
      if (!meta.event_type && !meta.role) meta.role = "system";
      if (meta.event_type == "text") return unless_cancelled(text_delta(emit.output(body)), emit);
      return unless_cancelled(map_object(cut, cut.root(), meta.event_type.value_or("event"), meta.role, emit), emit);
    }
    // Text, with whatever JSON strings and escapes it holds read as well: an escape hides a
    // secret from a person no better than from the rules.
    return unless_cancelled(text_delta(emit.output(body)), emit);
  }
  // JSON that goes out as text goes out with its strings redacted after decoding.
  if (!session_log::is_object_line(json)) return unless_cancelled(text_delta(emit.output(body)), emit);
  const session_log::TypeAndRole meta = session_log::read_type_and_role(json);
  if (meta.event_type == "text") return unless_cancelled(text_delta(emit.output(body)), emit);
  return unless_cancelled(map_object(json, json.root(), meta.event_type.value_or("event"), meta.role, emit), emit);
}

}  // namespace

Events map_cli_line(AgentKind, std::string_view line, std::uint64_t& counter, StreamState& stream) {
  // The line normaliser's work, done once on the line as read here: line ends cut, a blank
  // line gives nothing, the type and role read from the JSON object. Its redaction of the
  // raw line is not made: what leaves is redacted string by string below.
  const std::string_view body = without_line_end(line);
  if (util::is_blank(body)) return {};
  ++counter;

  EmittedText emit(stream);
  const JsonOutline json = session_log::read_line_json(body);
  if (auto chunk = chunk_of(json)) return unless_cancelled(map_chunk(std::move(*chunk), emit, stream), emit);
  Events out;
  let_held_go(emit, stream, out);
  Events line_events = map_line(body, json, emit);
  if (out.empty()) return unless_cancelled(std::move(line_events), emit);
  for (auto& event : line_events) out.push_back(std::move(event));
  return unless_cancelled(std::move(out), emit);
}

Events flush_held(StreamState& stream) {
  EmittedText emit(stream);
  Events out;
  let_held_go(emit, stream, out);
  return unless_cancelled(std::move(out), emit);
}

std::optional<std::chrono::steady_clock::time_point> held_due(const StreamState& stream) {
  if (stream.held.empty()) return std::nullopt;
  return stream.held_since + kHeldChunkWait;
}

Events map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter) {
  StreamState alone;
  Events out = map_cli_line(kind, line, counter, alone);
  for (auto& event : flush_held(alone)) out.push_back(std::move(event));
  return out;
}

std::string mask_private_keys(std::string_view line, StreamState& stream) {
  kelpforge_pty_core::redact::KeyBlockState keys{stream.inside_private_key};
  std::string out = kelpforge_pty_core::redact::mask_key_blocks(line, keys);
  stream.inside_private_key = keys.inside;
  return out;
}

}  // namespace kf_core::assistant::mapping
