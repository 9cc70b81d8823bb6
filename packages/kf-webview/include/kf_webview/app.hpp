#pragma once
// The application builder and the built application.
//
//   kf_webview::Builder builder;
//   builder.plugin(std::make_unique<kf_webview::plugins::OpenerPlugin>())
//          .invoke_handler(dispatch_command)
//          .setup(setup_app);
//   auto built = builder.build(std::move(context), std::move(backend), launch);
//   if (!built) ... fatal
//   if (built->handed_over()) return 0;
//   return built->run();

#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "kf_webview/app_handle.hpp"
#include "kf_webview/backend.hpp"
#include "kf_webview/context.hpp"
#include "kf_webview/error.hpp"
#include "kf_webview/invoke.hpp"
#include "kf_webview/plugin.hpp"

namespace kf_webview {

// The application's own command handler: gets every call whose name does not begin with
// "plugin:". Returns whether it knows the name; when it returns false without having taken
// the responder, the bridge answers "Command {} not found".
using InvokeHandler = std::function<bool(Invoke& call)>;
// Runs once on the main thread after the configured windows exist.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle app)>;

class App {
 public:
  ~App();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;

  AppHandle handle() const;
  // True when a plug-in set-up handed this launch over to another instance.
  [[nodiscard]] bool handed_over() const;
  // Runs the event loop on this thread until the last window has gone or exit() is called.
  // Returns the exit status (0 normally; 101 when a window or the setup hook failed, after
  // the fatal report on standard error).
  int run();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);  // set up in registration order
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Extra states to register before any plug-in runs (test harness options and the like).
  Builder& on_build(std::function<void(AppHandle)> hook);

  // Starts the backend (runtime and event loop), then sets up every plug-in in order. The
  // first error stops the build. A HandedOver set-up returns an App whose handed_over() is true.
  std::expected<App, Error> build(Context context, std::unique_ptr<Backend> backend, LaunchInfo launch);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kf_webview
