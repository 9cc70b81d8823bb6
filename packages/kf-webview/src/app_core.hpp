#pragma once
// The running application behind every AppHandle: context, backend, plug-ins, registries,
// windows and the command bridge. Internal to the framework.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kf_webview/app.hpp"
#include "kf_webview/backend.hpp"
#include "kf_webview/commands.hpp"
#include "kf_webview/context.hpp"
#include "kf_webview/plugin.hpp"
#include "kf_webview/state.hpp"
#include "kf_webview/task_pool.hpp"

namespace kf_webview::detail {

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Context context, std::unique_ptr<Backend> backend, LaunchInfo launch);
  ~AppCore() override;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // BackendHost (main thread, except on_asset_request).
  void on_ready() override;
  void on_invoke(IpcRequest request) override;
  void on_window_event(const std::string& label, const WindowEvent& event) override;
  kf_assets::AssetResponse on_asset_request(std::string_view target) override;
  std::vector<std::string> page_scripts() const override;

  // Main thread.
  std::expected<void, Error> create_window_now(WindowConfig config);
  void close_request(const std::string& label);
  void end_loop(int status);
  void deliver_event(const EmittedEvent& event);

  // Any thread.
  [[nodiscard]] bool post(std::move_only_function<void()> work);
  [[nodiscard]] bool is_main_thread() const;
  [[nodiscard]] bool spawn(std::move_only_function<void()> task);
  std::vector<std::string> window_labels() const;
  [[nodiscard]] bool has_window(std::string_view label) const;
  void add_window_handler(std::string label, WindowEventHandler handler);
  std::uint64_t add_listener(std::string event, EventListener listener);
  void remove_listener(std::uint64_t id);
  void notify_listeners(const EmittedEvent& event);

  // Drops every callback, state and plug-in (they may hold handles to this core), and stops
  // the task pool. Called by the owning App.
  void shutdown();

  const Context context;
  const LaunchInfo launch;
  std::unique_ptr<Backend> backend;
  StateRegistry states;
  CommandRegistry commands;
  std::vector<std::unique_ptr<Plugin>> plugins;  // set once by the builder
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  bool handed_over = false;

 private:
  void run_window_callbacks(const std::string& label, const WindowEvent& event);

  mutable std::mutex pool_mutex_;  // guards pool_, pool_closed_
  std::unique_ptr<TaskPool> pool_;
  bool pool_closed_ = false;

  mutable std::mutex windows_mutex_;  // guards labels_
  std::vector<std::string> labels_;   // open web-view windows, in creation order

  mutable std::mutex handlers_mutex_;  // guards window_handlers_
  std::map<std::string, std::vector<WindowEventHandler>, std::less<>> window_handlers_;

  mutable std::mutex listeners_mutex_;  // guards listeners_, next_listener_
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners_;
  std::uint64_t next_listener_ = 1;

  bool loop_ended_ = false;  // main thread
};

}  // namespace kf_webview::detail
