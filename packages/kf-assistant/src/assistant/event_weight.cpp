// What a queued event weighs: its texts, and a walk over a tool input's JSON that adds up
// its strings and keys (the numbers, literals and punctuation at a few bytes each).

#include "kf_core/assistant/device.hpp"

namespace kf_core::assistant::device {

namespace {

constexpr std::size_t kEventOverhead = 64;
constexpr std::size_t kValueOverhead = 8;

std::size_t json_weight(const nlohmann::json& value) {
  std::size_t total = 0;
  std::vector<const nlohmann::json*> todo{&value};
  while (!todo.empty()) {
    const nlohmann::json* v = todo.back();
    todo.pop_back();
    total += kValueOverhead;
    if (v->is_string()) {
      total += v->get_ref<const std::string&>().size();
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        total += it.key().size();
        todo.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& item : *v) todo.push_back(&item);
    }
  }
  return total;
}

}  // namespace

std::size_t event_weight(const AgentStreamEvent& event) {
  std::size_t total = kEventOverhead + event.text.size() + event.tool_id.size() + event.tool_name.size();
  if (event.input) total += json_weight(*event.input);
  return total;
}

}  // namespace kf_core::assistant::device
