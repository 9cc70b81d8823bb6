/*
 * Runs the application between its backend, plug-ins and handlers: it creates and tracks windows,
 * passes events on, answers page commands and ends the loop. The on_ methods are the entry points
 * for start, window events, commands and asset requests, while window changes, emitted events and
 * the final quit go out through the backend. Window labels, window handlers, listeners and the
 * task pool each have their own mutex, and no handler, listener or plug-in is called while one of
 * them is held.
 */
#include "app_core.hpp"

#include <algorithm>

#include "kf_core/log.hpp"
#include "kf_webview/fatal.hpp"

namespace kf_webview::detail {

namespace json = kf_core::util::json;

namespace {

constexpr std::string_view kLogTarget = "kf_webview";

}  // namespace

AppCore::AppCore(Context context_in, std::unique_ptr<Backend> backend_in, LaunchInfo launch_in)
    : context(std::move(context_in)), launch(std::move(launch_in)), backend(std::move(backend_in)) {
  if (context.command_gate) commands.set_gate(context.command_gate);
}

AppCore::~AppCore() = default;

// Breaks the cycles in which callbacks, plug-ins and states hold handles to the core that owns
// them. The pool goes first, so that tasks still finishing find the handlers, plug-ins and states
// in place. A second call finds nothing left to drop.
void AppCore::shutdown() {
  std::unique_ptr<TaskPool> pool;
  {
    std::scoped_lock lock(pool_mutex_);
    pool_closed_ = true;
    // Moved out under the lock but destroyed after it is released: a finishing task may call
    // spawn(), which needs pool_mutex_, and joining the workers while holding it would deadlock.
    // Such a call gets false, because pool_closed_ is already set.
    pool = std::move(pool_);
  }
  pool.reset();  // lets queued tasks finish and joins the workers
  {
    std::scoped_lock lock(handlers_mutex_);
    window_handlers_.clear();
  }
  {
    std::scoped_lock lock(listeners_mutex_);
    listeners_.clear();
  }
  plugins.clear();
  invoke_handler = nullptr;
  setup_hook = nullptr;
  commands.set_gate(nullptr);
  states.clear();  // states may hold handles too
}

// ---------------------------------------------------------------- threads

bool AppCore::post(std::move_only_function<void()> work) { return backend->post(std::move(work)); }

bool AppCore::is_main_thread() const { return backend->is_main_thread(); }

bool AppCore::spawn(std::move_only_function<void()> task) {
  TaskPool* pool = nullptr;
  {
    std::scoped_lock lock(pool_mutex_);
    if (pool_closed_) return false;
    // Created on first use, so an application that never spawns a task starts no worker threads
    // here.
    if (!pool_) pool_ = std::make_unique<TaskPool>();
    pool = pool_.get();
  }
  return pool->spawn(std::move(task));
}

// ---------------------------------------------------------------- windows

std::vector<std::string> AppCore::window_labels() const {
  std::scoped_lock lock(windows_mutex_);
  return labels_;
}

bool AppCore::has_window(std::string_view label) const {
  std::scoped_lock lock(windows_mutex_);
  return std::ranges::find(labels_, label) != labels_.end();
}

void AppCore::add_window_handler(std::string label, WindowEventHandler handler) {
  std::scoped_lock lock(handlers_mutex_);
  window_handlers_[std::move(label)].push_back(std::move(handler));
}

// Plug-ins may change config before the backend sees it, which is how a saved geometry gets into a
// new window, and on_window_created() receives the changed version. The label is listed only after
// the backend has succeeded, so a failed creation leaves no entry behind.
std::expected<void, Error> AppCore::create_window_now(WindowConfig config) {
  if (has_window(config.label)) return std::unexpected(Error::window_exists(config.label));
  auto app = handle();
  for (auto& plugin : plugins) plugin->before_window_created(app, config);
  if (auto created = backend->create_window(config); !created) return created;
  {
    std::scoped_lock lock(windows_mutex_);
    labels_.push_back(config.label);
  }
  for (auto& plugin : plugins) plugin->on_window_created(app, config);
  return {};
}

void AppCore::run_window_callbacks(const std::string& label, const WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::scoped_lock lock(handlers_mutex_);
    // Copied so that a handler may itself call add_window_handler() without locking
    // handlers_mutex_ twice; a handler added that way first sees the next event.
    if (auto it = window_handlers_.find(label); it != window_handlers_.end()) handlers = it->second;
  }
  for (auto& handler : handlers) {
    try {
      handler(event);
    } catch (...) {
      kf_core::log::error(kLogTarget, "a window event handler ended with an exception");
    }
  }
  auto app = handle();
  for (auto& plugin : plugins) plugin->on_window_event(app, label, event);
}

// The request is announced while the window still exists, so that plug-ins can read its state, and
// the window is then destroyed whatever the callbacks did. The label stays listed until the
// Destroyed event reaches on_window_event().
void AppCore::close_request(const std::string& label) {
  if (!has_window(label)) return;
  run_window_callbacks(label, WindowEvent{WindowEvent::Kind::CloseRequested, {}, {}, false});
  if (auto destroyed = backend->destroy_window(label); !destroyed) {
    kf_core::log::warn(kLogTarget, "close request failed", {{"error", destroyed.error().message()}});
  }
}

void AppCore::on_window_event(const std::string& label, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::CloseRequested) {
    close_request(label);
    return;
  }
  if (event.kind != WindowEvent::Kind::Destroyed) {
    run_window_callbacks(label, event);
    return;
  }
  bool last = false;
  {
    std::scoped_lock lock(windows_mutex_);
    auto it = std::ranges::find(labels_, label);
    // A repeated Destroyed event, or one for a label that was never listed, stops here, so
    // callbacks do not run twice for one window.
    if (it == labels_.end()) return;
    labels_.erase(it);
    last = labels_.empty();
  }
  run_window_callbacks(label, event);
  // With "main" and "popup" open, destroying "popup" leaves one label and the loop goes on;
  // destroying "main" empties the list and ends it with status 0.
  if (last) end_loop(0);
}

void AppCore::end_loop(int status) {
  if (loop_ended_) return;
  // Set before the plug-ins run, so that an on_exit() leading back here returns at once and each
  // exit step runs no more than once.
  loop_ended_ = true;
  auto app = handle();
  for (auto& plugin : plugins) {
    try {
      plugin->on_exit(app);
    } catch (...) {
      kf_core::log::error(kLogTarget, "a plug-in's exit step ended with an exception");
    }
  }
  backend->quit(status);
}

// ---------------------------------------------------------------- start

void AppCore::on_ready() {
  auto app = handle();
  for (const auto& config : context.config.windows) {
    if (!config.create_at_start) continue;
    if (auto created = create_window_now(config); !created) {
      write_fatal_report("Failed to setup app: " + created.error().message());
      // Keeps a later end_loop(), for instance when windows created so far are destroyed, from
      // running the plug-ins' exit steps or quitting again with status 0 in place of 101.
      loop_ended_ = true;
      backend->quit(101);
      return;
    }
  }
  if (setup_hook) {
    std::expected<void, std::string> done;
    try {
      done = setup_hook(app);
    } catch (...) {
      done = std::unexpected(std::string("the setup hook ended with an exception"));
    }
    if (!done) {
      write_fatal_report("Failed to setup app: " + done.error());
      loop_ended_ = true;
      backend->quit(101);
      return;
    }
  }
  for (auto& plugin : plugins) plugin->on_ready(app);
}

// ---------------------------------------------------------------- events

std::uint64_t AppCore::add_listener(std::string event, EventListener listener) {
  std::scoped_lock lock(listeners_mutex_);
  // Ids count upwards and are not handed out again, so a late remove_listener() cannot hit a newer
  // listener.
  const auto id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void AppCore::remove_listener(std::uint64_t id) {
  std::scoped_lock lock(listeners_mutex_);
  listeners_.erase(id);
}

void AppCore::notify_listeners(const EmittedEvent& event) {
  if (event.target.kind != EventTarget::Kind::Any && event.target.kind != EventTarget::Kind::App) return;
  std::vector<EventListener> matching;
  {
    std::scoped_lock lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event.event) matching.push_back(entry.second);
    }
  }
  // Works on copies, so a listener may add or remove listeners; one removed during this loop is
  // still called for the current event.
  for (auto& listener : matching) {
    try {
      listener(event);
    } catch (...) {
      kf_core::log::error(kLogTarget, "an event listener ended with an exception");
    }
  }
}

void AppCore::deliver_event(const EmittedEvent& event) { backend->emit(event); }

// ---------------------------------------------------------------- bridge

void AppCore::on_invoke(IpcRequest request) {
  Responder responder(request.command, std::move(request.reply));
  Invoke call{CallMeta{std::move(request.command), std::move(request.window_label), std::move(request.webview_label),
                       std::move(request.origin)},
              std::move(request.payload), std::move(responder), handle(), nullptr};
  // The call is moved into the plug-in command's handler below, so the slot and the command name
  // are taken out first; the catch block needs both to answer a page whose handler threw.
  const auto slot = call.responder.slot();
  const std::string command = call.meta.command;
  try {
    if (is_plugin_command(command)) {
      const auto gate = commands.gate();
      // Asked before the registry is searched, so a refused command gets the gate's text whether
      // or not it is registered.
      auto verdict = gate(call.meta);
      if (!verdict) {
        call.responder.reject_text(verdict.error());
        return;
      }
      call.grants = std::move(*verdict);
      auto handler = commands.find(command);
      if (!handler) {
        call.responder.reject_text(command_not_found_text(command));
        return;
      }
      (*handler)(std::move(call));
      return;
    }
    // The application's own commands answer only the top frame of our own pages.
    if (!call.meta.origin.is_local_top_frame()) {
      call.responder.reject_text(command_not_allowed_text(command));
      return;
    }
    const bool handled = invoke_handler && invoke_handler(call);
    // The responder is tested because the handler may have used it up even though it returned
    // false.
    if (!handled && call.responder.valid()) call.responder.reject_text(command_not_found_text(command));
  } catch (...) {
    kf_core::log::error(kLogTarget, "a command handler ended with an exception");
    slot->answer(Answer{false, json::dump(json::Value(command_failed_text(command)))});
  }
}

kf_assets::AssetResponse AppCore::on_asset_request(std::string_view target) {
  return kf_assets::serve_asset(context.assets, target, context.config.content_security_policy);
}

std::vector<std::string> AppCore::page_scripts() const {
  std::vector<std::string> scripts;
  // Scripts keep the order in which the plug-ins were added to the builder.
  for (const auto& plugin : plugins) {
    auto own = plugin->page_scripts();
    scripts.insert(scripts.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  return scripts;
}

}  // namespace kf_webview::detail
