/*
 * Assembles an application from the parts a builder has collected and controls its lifetime.
 * build() moves those parts into a shared core, then runs the build hooks, the backend's start,
 * the built-in command registration and the plug-in set-ups, in that order. The resulting App
 * shuts the core down when it is destroyed or assigned over. Since the parts are moved out, a
 * builder serves for one build.
 */
#include "kf_webview/app.hpp"

#include "app_core.hpp"
#include "kf_webview/bridge_names.hpp"
#include "kf_webview/plugins/builtin_commands.hpp"

namespace kf_webview {

using detail::AppCore;

// ---------------------------------------------------------------- App

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&& other) noexcept {
  if (this != &other) {
    // The old core needs the same shutdown as in the destructor, because releasing core_ alone
    // would leave it alive through handles held elsewhere. A moved-from App has a null core_,
    // hence the test.
    if (core_) core_->shutdown();
    core_ = std::move(other.core_);
  }
  return *this;
}

App::~App() {
  // Callbacks, states and plug-ins may hold handles to the core: drop them so it can go.
  if (core_) core_->shutdown();
}

AppHandle App::handle() const { return AppHandle(core_); }
bool App::handed_over() const { return core_->handed_over; }

int App::run() {
  // After a hand-over the backend's loop is never entered, and the caller gets status 0 at once.
  if (core_->handed_over) return 0;
  return core_->backend->run();
}

// ---------------------------------------------------------------- Builder

struct Builder::Parts {
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  std::vector<std::function<void(AppHandle)>> build_hooks;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup_hook = std::move(hook);
  return *this;
}

Builder& Builder::on_build(std::function<void(AppHandle)> hook) {
  parts_->build_hooks.push_back(std::move(hook));
  return *this;
}

std::expected<App, Error> Builder::build(Context context, std::unique_ptr<Backend> backend, LaunchInfo launch) {
  if (!backend) return std::unexpected(Error::backend("no backend given"));
  if (!are_script_identifiers(context.config.bridge)) {
    return std::unexpected(Error::invalid_config("the command bridge names must be script identifiers"));
  }
  // Must be filled before the next statement, which moves context into the core and leaves its
  // fields here moved-from.
  BackendOptions options{context.config.product_name,    context.config.identifier,
                         context.default_window_icon.width, context.default_window_icon.height,
                         context.default_window_icon.rgba,  context.config.content_security_policy,
                         context.config.program_name,       context.config.bridge};
  auto core = std::make_shared<AppCore>(std::move(context), std::move(backend), std::move(launch));
  App app(core);  // from here on, every exit path shuts the core down
  core->invoke_handler = std::move(parts_->invoke_handler);
  core->setup_hook = std::move(parts_->setup_hook);
  core->plugins = std::move(parts_->plugins);
  auto handle = core->handle();
  // Hooks run before the backend has started and before any plug-in is set up, so they can
  // register what those set-ups rely on, but must not count on a started backend.
  for (auto& hook : parts_->build_hooks) hook(handle);

  if (auto started = core->backend->start(*core, options); !started) return std::unexpected(started.error());
  plugins::register_builtin_commands(handle);  // the built-in command groups, before any plug-in

  for (auto& plugin : core->plugins) {
    const auto& configs = core->context.config.plugins;
    const auto it = configs.find(plugin->name());
    // Passed to a plug-in that has no entry under its name in the configuration.
    static const kf_core::util::json::Value kNoConfig;
    auto outcome = plugin->setup(handle, it == configs.end() ? kNoConfig : it->second);
    if (!outcome) {
      // These two kinds reach the caller unchanged; any other error is wrapped together with the
      // plug-in's name, so the caller can tell which set-up failed.
      if (outcome.error().is<Error::PluginSetup>() || outcome.error().is<Error::HandOverFailed>()) {
        return std::unexpected(outcome.error());
      }
      return std::unexpected(Error::plugin_setup(plugin->name(), outcome.error().message()));
    }
    // Later plug-ins are not set up, though they stay in core->plugins. build() still succeeds,
    // and run() then returns without starting the loop.
    if (*outcome == SetupOutcome::HandedOver) {
      core->handed_over = true;
      break;
    }
  }
  return app;
}

}  // namespace kf_webview
