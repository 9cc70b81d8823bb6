#pragma once
// The application handle: a cheap, copyable reference to the running application, usable
// from any thread. Window operations from other threads are posted to the main thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "kf_core/util/json.hpp"
#include "kf_webview/commands.hpp"
#include "kf_webview/error.hpp"
#include "kf_webview/event.hpp"
#include "kf_webview/window.hpp"

namespace kf_webview {

struct AppConfig;
namespace detail {
class AppCore;
}

// The arguments and working directory this process was launched with (program path first).
struct LaunchInfo {
  std::vector<std::string> args;
  std::string cwd;
};

using WindowEventHandler = std::function<void(const WindowEvent& event)>;
using EventListener = std::function<void(const EmittedEvent& event)>;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  [[nodiscard]] bool valid() const { return core_ != nullptr; }

  // --- shared-state registry (any thread) ---
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    put_state(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }

  // --- configuration and launch ---
  const AppConfig& config() const;
  const LaunchInfo& launch() const;

  // --- threads ---
  [[nodiscard]] bool is_main_thread() const;
  // Queues work for the main thread; false (work dropped) when the event loop has gone.
  [[nodiscard]] bool run_on_main_thread(std::move_only_function<void()> work) const;
  // Runs work on the task pool (created on first use, at least two workers).
  [[nodiscard]] bool spawn(std::move_only_function<void()> task) const;

  // --- events ---
  // Sends the event to every listener of every web view and of the application.
  std::expected<void, Error> emit(std::string_view event, const kf_core::util::json::Value& payload) const;
  std::expected<void, Error> emit_to(const EventTarget& target, std::string_view event,
                                     const kf_core::util::json::Value& payload) const;
  // Native listeners; they run on the thread that emits.
  std::uint64_t listen(std::string event, EventListener listener) const;
  void unlisten(std::uint64_t id) const;

  // --- windows ---
  // Labels of the open web-view windows (a snapshot; any thread).
  std::vector<std::string> window_labels() const;
  [[nodiscard]] bool has_window(std::string_view label) const;
  // Snapshots from the backend; from another thread this waits for the main thread.
  std::vector<WindowInfo> windows() const;
  [[nodiscard]] std::optional<WindowInfo> window(std::string_view label) const;
  // The screens' work areas (empty when unknown); from another thread this waits.
  std::vector<ScreenRect> screens() const;
  // Creates a window now on the main thread; from another thread it waits for the result.
  std::expected<void, Error> create_window(WindowConfig config) const;
  // Posts a close request (the window's close-requested callbacks run, then it closes).
  std::expected<void, Error> close_window(std::string_view label) const;
  // Focus, resize and script evaluation: done at once on the main thread, posted otherwise.
  std::expected<void, Error> focus_window(std::string_view label) const;
  std::expected<void, Error> set_window_size(std::string_view label, LogicalSize size) const;
  std::expected<void, Error> set_window_max_size(std::string_view label, LogicalSize size) const;
  // Starts the evaluation; its outcome is not awaited.
  std::expected<void, Error> eval_script(std::string_view label, std::string script) const;
  // Callbacks for one window's events, run on the main thread. Never removed.
  void on_window_event(std::string label, WindowEventHandler handler) const;

  // --- the link opener's launcher: hands the address to the system's default handler ---
  std::expected<void, Error> open_url(std::string_view url) const;

  // --- built-in commands ---
  void register_command(std::string key, CommandHandler handler) const;
  void set_command_gate(CommandGate gate) const;

  // Ends the event loop with this status (posted when called off the main thread).
  void exit(int status) const;

  detail::AppCore* core() const { return core_.get(); }

 private:
  void put_state(std::type_index type, std::shared_ptr<void> value) const;
  [[nodiscard]] std::shared_ptr<void> find_state(std::type_index type) const;

  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace kf_webview
