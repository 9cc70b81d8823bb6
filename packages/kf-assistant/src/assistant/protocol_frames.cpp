// Outgoing relay frames. nlohmann::json keeps object members in ascending byte order of
// their keys, which is the order the relay expects, nested objects included.

#include <chrono>
#include <utility>

#include "kf_core/assistant/protocol.hpp"
#include "kf_core/util/json.hpp"

namespace kf_core::assistant::protocol {

namespace {

using Json = nlohmann::json;

Json frame(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  out["v"] = 1;
  return out;
}

}  // namespace

std::uint64_t now_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Json event_json(const AgentStreamEvent& event) {
  using Kind = AgentStreamEvent::Kind;
  switch (event.kind) {
    case Kind::MessageStart:
      return Json{{"kind", "message_start"}};
    case Kind::ContentDelta:
      return Json{{"delta", event.text}, {"kind", "content_delta"}};
    case Kind::ToolUse: {
      Json out = Json{{"kind", "tool_use"}, {"toolId", event.tool_id}, {"toolName", event.tool_name}};
      if (event.input) out["input"] = *event.input;
      return out;
    }
    case Kind::ToolResult:
      return Json{{"kind", "tool_result"}, {"result", event.text}, {"toolId", event.tool_id}};
    case Kind::MessageDone:
      break;
  }
  return Json{{"kind", "message_done"}};
}

std::string job_accepted_frame(std::string_view job_id) { return job_accepted_frame(job_id, now_millis()); }

std::string job_accepted_frame(std::string_view job_id, std::uint64_t ts) {
  Json out = frame("job_accepted");
  out["jobId"] = job_id;
  out["ts"] = ts;
  return util::json::dump(out);
}

std::string agent_event_frame(std::string_view job_id, const AgentStreamEvent& event) {
  Json out = frame("agent_event");
  out["event"] = event_json(event);
  out["jobId"] = job_id;
  return util::json::dump(out);
}

std::string agent_event_frame(std::string_view job_id, AgentStreamEvent&& event) {
  if (event.kind != AgentStreamEvent::Kind::ToolUse || !event.input) return agent_event_frame(job_id, std::as_const(event));
  Json input = std::move(*event.input);
  event.input.reset();
  Json out = frame("agent_event");
  out["event"] = event_json(event);
  out["event"]["input"] = std::move(input);
  out["jobId"] = job_id;
  return util::json::dump(out);
}

std::string agent_error_frame(std::string_view job_id, std::string_view code, std::string_view message) {
  Json out = frame("agent_error");
  out["code"] = code;
  out["jobId"] = job_id;
  out["message"] = message;
  return util::json::dump(out);
}

std::string agent_done_frame(std::string_view job_id, const std::optional<std::string>& summary,
                             std::optional<std::uint64_t> input_tokens, std::optional<std::uint64_t> output_tokens) {
  Json out = frame("agent_done");
  out["jobId"] = job_id;
  if (summary) out["summary"] = *summary;
  if (input_tokens || output_tokens) {
    Json usage = Json::object();
    if (input_tokens) usage["inputTokens"] = *input_tokens;
    if (output_tokens) usage["outputTokens"] = *output_tokens;
    out["usage"] = std::move(usage);
  }
  return util::json::dump(out);
}

}  // namespace kf_core::assistant::protocol
