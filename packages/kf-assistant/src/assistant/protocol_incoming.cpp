// Incoming relay frames: the checks every frame passes, and the job record with its
// nested context and messages (each an object, or an array of its member values).

#include <cstdint>

#include "kf_core/assistant/protocol.hpp"

namespace kf_core::assistant::protocol {

namespace {

using Json = nlohmann::json;

// A record given as an object (members by key) or as an array (members by position, in
// declaration order; missing trailing values count as missing keys).
class RecordView {
 public:
  static std::optional<RecordView> of(const Json& value, std::size_t field_count) {
    if (value.is_object()) return RecordView(value);
    if (value.is_array() && value.size() <= field_count) return RecordView(value);
    return std::nullopt;
  }

  // The member, or null when it is missing.
  const Json* field(std::size_t index, std::string_view key) const {
    if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
  }

 private:
  explicit RecordView(const Json& value) : value_(&value) {}
  const Json* value_;
};

// A text member that must be present, non-null and a string.
bool read_required_string(const Json* v, std::string& out) {
  if (v == nullptr || !v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

// A text member that is the empty text when missing; null or another type is invalid.
bool read_defaulted_string(const Json* v, std::string& out) {
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

// An optional text member: missing or null is absent.
bool read_optional_string(const Json* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

// An optional unsigned 64-bit member: missing or null is absent; a negative, fractional
// or non-number value is invalid.
bool read_optional_u64(const Json* v, std::optional<std::uint64_t>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_unsigned()) {
    out = v->get<std::uint64_t>();
    return true;
  }
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v->get<std::int64_t>());
    return true;
  }
  return false;
}

std::optional<AgentJobMessage> read_message(const Json& value) {
  const auto record = RecordView::of(value, 2);
  if (!record) return std::nullopt;
  AgentJobMessage out;
  if (!read_defaulted_string(record->field(0, "role"), out.role)) return std::nullopt;
  if (!read_defaulted_string(record->field(1, "content"), out.content)) return std::nullopt;
  return out;
}

std::optional<AgentJobContext> read_context(const Json& value) {
  const auto record = RecordView::of(value, 2);
  if (!record) return std::nullopt;
  AgentJobContext out;
  if (const Json* messages = record->field(0, "messages")) {
    if (!messages->is_array()) return std::nullopt;
    out.messages.reserve(messages->size());
    for (const Json& item : *messages) {
      auto message = read_message(item);
      if (!message) return std::nullopt;
      out.messages.push_back(std::move(*message));
    }
  }
  if (!read_optional_string(record->field(1, "cwd"), out.cwd)) return std::nullopt;
  return out;
}

bool is_version_one(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() == 1;
  return false;
}

}  // namespace

std::optional<std::string> non_empty_str(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<AgentJob> read_agent_job(const Json& value) {
  const auto record = RecordView::of(value, 10);
  if (!record) return std::nullopt;
  AgentJob job;
  if (!read_required_string(record->field(0, "jobId"), job.job_id)) return std::nullopt;
  if (!read_defaulted_string(record->field(1, "orgId"), job.org_id)) return std::nullopt;
  if (!read_defaulted_string(record->field(2, "userId"), job.user_id)) return std::nullopt;
  if (!read_defaulted_string(record->field(3, "deviceId"), job.device_id)) return std::nullopt;
  if (!read_defaulted_string(record->field(4, "tool"), job.tool)) return std::nullopt;
  if (!read_defaulted_string(record->field(5, "conversationId"), job.conversation_id)) return std::nullopt;
  if (!read_defaulted_string(record->field(6, "prompt"), job.prompt)) return std::nullopt;
  if (!read_optional_string(record->field(7, "system"), job.system)) return std::nullopt;
  if (const Json* context = record->field(8, "context"); context != nullptr && !context->is_null()) {
    job.context = read_context(*context);
    if (!job.context) return std::nullopt;
  }
  if (!read_optional_u64(record->field(9, "maxTurns"), job.max_turns)) return std::nullopt;
  return job;
}

std::optional<IncomingFrame> parse_incoming(std::string_view text) {
  if (text.size() > kMaxIncomingFrameBytes) return std::nullopt;
  // The lenient reader on purpose: a key repeated within one object keeps its last value.
  // Parsing and destruction do not recurse, so nesting depth needs no cap here.
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;

  const auto v = value.find("v");
  if (v == value.end() || !is_version_one(*v)) return std::nullopt;
  const auto type_it = value.find("type");
  if (type_it == value.end() || !type_it->is_string()) return std::nullopt;
  const auto& type = type_it->get_ref<const std::string&>();

  if (type == "agent_job") {
    if (!non_empty_str(value, "jobId")) return std::nullopt;
    const auto prompt = value.find("prompt");
    if (prompt == value.end() || !prompt->is_string()) return std::nullopt;
    auto job = read_agent_job(value);
    if (!job) return std::nullopt;
    return IncomingFrame{IncomingFrame::AgentJob{std::make_shared<const AgentJob>(std::move(*job))}};
  }
  if (type == "subscribed") {
    auto device_id = non_empty_str(value, "deviceId");
    if (!device_id) return std::nullopt;
    return IncomingFrame{IncomingFrame::Subscribed{std::move(*device_id)}};
  }
  if (type == "agent_cancel") {
    auto job_id = non_empty_str(value, "jobId");
    if (!job_id) return std::nullopt;
    return IncomingFrame{IncomingFrame::AgentCancel{std::move(*job_id)}};
  }
  if (type == "agent_event" || type == "agent_error" || type == "agent_done" || type == "job_accepted" ||
      type == "no_device") {
    return IncomingFrame{IncomingFrame::Ignored{}};
  }
  return std::nullopt;
}

}  // namespace kf_core::assistant::protocol
