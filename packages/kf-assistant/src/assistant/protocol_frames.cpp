// Outgoing relay frames. nlohmann::json keeps object members in ascending byte order of
// their keys, which is the order the relay expects, nested objects included.

#include <chrono>

#include "assistant/frame_text.hpp"
#include "kf_core/assistant/protocol.hpp"
#include "kf_core/util/json.hpp"

namespace kf_core::assistant::protocol {

namespace {

using Json = nlohmann::json;

// The two members shared by the frames built as Json; callers add theirs in any order, since the
// object sorts its keys. tool_use_frame writes "type" and "v" into its own text, so a new version
// number must be set in both places.
Json frame(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  out["v"] = 1;
  return out;
}

}  // namespace

std::uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts negative, which the unsigned cast below would turn into a huge
  // number.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace {

// The "event" object, the event's texts and input moved into it.
Json event_json_taking(AgentStreamEvent&& event) {
  using Kind = AgentStreamEvent::Kind;
  Json out = Json::object();
  switch (event.kind) {
    case Kind::MessageStart:
      out["kind"] = "message_start";
      return out;
    case Kind::ContentDelta:
      out["delta"] = std::move(event.text);
      out["kind"] = "content_delta";
      return out;
    case Kind::ToolUse:
      if (event.input_json) out["input"] = Json::parse(*event.input_json);
      out["kind"] = "tool_use";
      out["toolId"] = std::move(event.tool_id);
      out["toolName"] = std::move(event.tool_name);
      return out;
    case Kind::ToolResult:
      out["kind"] = "tool_result";
      out["result"] = std::move(event.text);
      out["toolId"] = std::move(event.tool_id);
      return out;
    case Kind::MessageDone:
      // Leaves the switch for the shared ending, so every path returns an object.
      break;
  }
  out["kind"] = "message_done";
  return out;
}

// A tool_use event's frame with its input written in as it stands, members in key order:
// {"event":{"input":…,"kind":"tool_use","toolId":…,"toolName":…},"jobId":…,"type":"agent_event","v":1}
std::string tool_use_frame(std::string_view job_id, AgentStreamEvent&& event) {
  // Dumping through Json quotes and escapes each text: a"b becomes "a\"b". The input is JSON
  // already and goes in unescaped and unchecked, so text that is not JSON would spoil the whole
  // frame.
  const std::string tool_id = util::json::dump(Json(std::move(event.tool_id)));
  const std::string tool_name = util::json::dump(Json(std::move(event.tool_name)));
  const std::string job = util::json::dump(Json(job_id));
  // Needs an event with input, which agent_event_frame checks before it calls.
  std::string input = std::move(*event.input_json);
  constexpr std::string_view kOpen = R"({"event":{"input":)";
  constexpr std::string_view kKind = R"(,"kind":"tool_use","toolId":)";
  constexpr std::string_view kName = R"(,"toolName":)";
  constexpr std::string_view kJob = R"(},"jobId":)";
  constexpr std::string_view kClose = R"(,"type":"agent_event","v":1})";
  std::string out;
  // The sum of all pieces appended below, so the text grows without reallocating; a new piece must
  // be counted here too.
  out.reserve(kOpen.size() + input.size() + kKind.size() + tool_id.size() + kName.size() + tool_name.size() +
              kJob.size() + job.size() + kClose.size());
  out += kOpen;
  out += input;
  // Frees a large input's buffer as soon as it is copied; clear() would keep its capacity until
  // return.
  std::string().swap(input);
  out += kKind;
  out += tool_id;
  out += kName;
  out += tool_name;
  out += kJob;
  out += job;
  out += kClose;
  return out;
}

}  // namespace

AgentStreamEvent AgentStreamEvent::tool_use(std::string tool_id, std::string tool_name,
                                            const std::optional<nlohmann::json>& input) {
  std::optional<std::string> text;
  // No input stays absent and the frame has no "input" key, while a JSON null becomes the text
  // "null" and is written as "input":null.
  if (input) text = util::json::dump(*input);
  return tool_use_json(std::move(tool_id), std::move(tool_name), std::move(text));
}

// Parses the stored text anew on each call, and throws if it is not JSON.
std::optional<nlohmann::json> AgentStreamEvent::input() const {
  if (!input_json) return std::nullopt;
  return Json::parse(*input_json);
}

std::string job_accepted_frame(std::string_view job_id) { return job_accepted_frame(job_id, now_millis()); }

std::string job_accepted_frame(std::string_view job_id, std::uint64_t ts) {
  Json out = frame("job_accepted");
  out["jobId"] = job_id;
  out["ts"] = ts;
  return detail::frame_text(out);
}

std::string agent_event_frame(std::string_view job_id, const AgentStreamEvent& event) {
  // The copy keeps the caller's event whole, and as a temporary it selects the overload that
  // moves; passing event itself would call this function again without end.
  return agent_event_frame(job_id, AgentStreamEvent(event));
}

std::string agent_event_frame(std::string_view job_id, AgentStreamEvent&& event) {
  // Splicing the input in as text spares parsing it into a tree and dumping it again. A tool use
  // without input takes the Json path below.
  if (event.kind == AgentStreamEvent::Kind::ToolUse && event.input_json) return tool_use_frame(job_id, std::move(event));
  Json out = frame("agent_event");
  out["event"] = event_json_taking(std::move(event));
  out["jobId"] = job_id;
  return detail::frame_text(out);
}

std::string agent_error_frame(std::string_view job_id, std::string_view code, std::string_view message) {
  Json out = frame("agent_error");
  out["code"] = code;
  out["jobId"] = job_id;
  out["message"] = message;
  return detail::frame_text(out);
}

std::string agent_done_frame(std::string_view job_id, const std::optional<std::string>& summary,
                             std::optional<std::uint64_t> input_tokens, std::optional<std::uint64_t> output_tokens) {
  Json out = frame("agent_done");
  out["jobId"] = job_id;
  // An empty summary is still written; only an absent one drops the key.
  if (summary) out["summary"] = *summary;
  // One known count is enough: 12 input tokens and no output count give
  // "usage":{"inputTokens":12}. A count of 0 is written, as only presence is tested.
  if (input_tokens || output_tokens) {
    Json usage = Json::object();
    if (input_tokens) usage["inputTokens"] = *input_tokens;
    if (output_tokens) usage["outputTokens"] = *output_tokens;
    out["usage"] = std::move(usage);
  }
  return detail::frame_text(out);
}

}  // namespace kf_core::assistant::protocol
