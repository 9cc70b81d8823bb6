#pragma once
// The framework's built-in commands ("plugin:<group>|<command>") and the gate in front of them.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kf_webview {

struct Invoke;
struct CallMeta;
struct CallGrants;

// Runs a built-in command on the main thread; answers through call.responder (now or later).
using CommandHandler = std::function<void(Invoke call)>;

// Decides whether a "plugin:" call may run. On success it returns the grants that matched
// (nullptr is fine); on refusal the text the page receives.
using CommandGate =
    std::function<std::expected<std::shared_ptr<const CallGrants>, std::string>(const CallMeta& call)>;

// The gate used until the application installs its own: refuses every call with
// "Command {} not allowed by ACL".
CommandGate refuse_all_gate();

// True when the key names a built-in or plug-in command ("plugin:" prefix).
[[nodiscard]] bool is_plugin_command(std::string_view key);

// Handlers keyed by full command key. Thread-safe; registration normally happens during
// plug-in set-up, lookups on the main thread.
class CommandRegistry {
 public:
  CommandRegistry();
  void add(std::string key, CommandHandler handler);  // replaces an earlier handler of the key
  [[nodiscard]] std::optional<CommandHandler> find(std::string_view key) const;
  void set_gate(CommandGate gate);
  CommandGate gate() const;

 private:
  mutable std::mutex handlers_mutex_;  // guards handlers_
  std::map<std::string, CommandHandler, std::less<>> handlers_;
  mutable std::mutex gate_mutex_;      // guards gate_
  CommandGate gate_;
};

}  // namespace kf_webview
