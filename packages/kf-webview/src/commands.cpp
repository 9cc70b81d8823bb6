/*
 * Stores command handlers by key and the gate that rules on calls, each under its own mutex. The
 * gate refuses every call until another is set. Lookups return copies, so callers can run them
 * without holding a lock.
 */
#include "kf_webview/commands.hpp"

#include "kf_webview/invoke.hpp"

namespace kf_webview {

CommandGate refuse_all_gate() {
  return [](const CallMeta& call) -> std::expected<std::shared_ptr<const CallGrants>, std::string> {
    return std::unexpected(command_not_allowed_text(call.command));
  };
}

bool is_plugin_command(std::string_view key) { return key.starts_with("plugin:"); }

CommandRegistry::CommandRegistry() : gate_(refuse_all_gate()) {}

// A second handler under the same key replaces the first.
void CommandRegistry::add(std::string key, CommandHandler handler) {
  std::scoped_lock lock(handlers_mutex_);
  handlers_.insert_or_assign(std::move(key), std::move(handler));
}

std::optional<CommandHandler> CommandRegistry::find(std::string_view key) const {
  std::scoped_lock lock(handlers_mutex_);
  auto it = handlers_.find(key);
  if (it == handlers_.end()) return std::nullopt;
  return it->second;
}

// An empty gate brings back the refusing one, so gate() does not return an empty function.
void CommandRegistry::set_gate(CommandGate gate) {
  std::scoped_lock lock(gate_mutex_);
  gate_ = gate ? std::move(gate) : refuse_all_gate();
}

CommandGate CommandRegistry::gate() const {
  std::scoped_lock lock(gate_mutex_);
  return gate_;
}

}  // namespace kf_webview
