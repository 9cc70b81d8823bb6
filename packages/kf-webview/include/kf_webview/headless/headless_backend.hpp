#pragma once
// The headless backend: windows are records, and evaluated scripts, emitted events and
// opener launches are recorded. The main loop is a plain work queue run by run().
// Used by unit tests and by the application's headless harness.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kf_webview/backend.hpp"

namespace kf_webview::headless {

struct EvalRecord {
  std::string window;
  std::string script;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend() = default;

  std::string_view name() const override { return "headless"; }
  std::expected<void, Error> start(BackendHost& host, const BackendOptions& options) override;
  int run() override;
  void quit(int status) override;
  [[nodiscard]] bool post(std::move_only_function<void()> work) override;
  [[nodiscard]] bool is_main_thread() const override;

  std::expected<void, Error> create_window(const WindowConfig& config) override;
  std::expected<void, Error> destroy_window(std::string_view label) override;
  std::expected<void, Error> focus_window(std::string_view label) override;
  std::expected<void, Error> set_inner_size(std::string_view label, LogicalSize size) override;
  std::expected<void, Error> set_max_inner_size(std::string_view label, LogicalSize size) override;
  std::expected<void, Error> eval_script(std::string_view label, std::string script) override;
  std::vector<WindowInfo> windows() const override;
  std::vector<ScreenRect> screens() const override { return screens_; }
  void emit(const EmittedEvent& event) override;
  std::expected<void, Error> open_url(std::string_view url) override;

  // --- driving the backend as a page and a user would (main thread) ---
  // A command message from a web view.
  void invoke(IpcRequest request);
  // The user asks a window to close (its close button).
  void request_close(std::string_view label);
  // A request of a web view to the application's origin. Any thread.
  kf_assets::AssetResponse fetch(std::string_view target);
  // The plug-ins' page scripts a new web view gets (after the bridge object).
  std::vector<std::string> page_scripts() const;

  // --- records (main thread) ---
  const std::vector<EvalRecord>& evals() const { return evals_; }
  const std::vector<EmittedEvent>& events() const { return events_; }
  const std::vector<std::string>& opened() const { return opened_; }
  // Whether run() has returned (any thread).
  [[nodiscard]] bool ended() const;

 private:
  struct Window {
    WindowInfo info;
  };
  [[nodiscard]] Window* find(std::string_view label);

  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;

  mutable std::mutex queue_mutex_;  // guards queue_, quitting_, ended_, status_
  std::condition_variable queue_wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool quitting_ = false;
  bool ended_ = false;
  int status_ = 0;

  // Main thread only.
  std::vector<Window> windows_;  // in creation order
  std::vector<EvalRecord> evals_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> opened_;
  const std::vector<ScreenRect> screens_{ScreenRect{0, 0, 1920, 1080}};  // one screen at the origin
};

}  // namespace kf_webview::headless
