/*
 * Carries each call made through a handle to the shared core and picks the thread it runs on.
 * State, commands, listeners and window labels are reached directly on the calling thread, while
 * work on the backend runs on the main thread. Calls that return data or must report failure wait
 * for that work; the others return once it is queued, so off the main thread a backend error does
 * not come back. Each posted closure holds its own shared pointer to the core, which keeps the
 * core alive until the closure is run or dropped.
 */
#include "kf_webview/app_handle.hpp"

#include <future>

#include "app_core.hpp"
#include "kf_webview/context.hpp"

namespace kf_webview {

namespace json = kf_core::util::json;
using detail::AppCore;

namespace {

// Runs f on the main thread and returns its result: inline when already there, otherwise
// posted and waited for. A loop that has gone (or ends before running f) gives EventLoopGone.
template <class R, class F>
std::expected<R, Error> on_main_and_wait(AppCore& core, F f) {
  // Posting and then waiting here would block the very thread that has to run the work.
  if (core.is_main_thread()) return f();
  // The promise lives only in the posted work: work dropped unrun breaks it and ends the wait.
  auto promise = std::make_shared<std::promise<std::expected<R, Error>>>();
  // Take the future first, because the next line moves the promise pointer into the closure.
  auto future = promise->get_future();
  if (!core.post([promise = std::move(promise), f = std::move(f)]() mutable { promise->set_value(f()); })) {
    return std::unexpected(Error::event_loop_gone());
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    // get() throws a broken-promise error when the queued closure is destroyed without having run,
    // which is how a loop that ends early wakes the waiting thread.
    return std::unexpected(Error::event_loop_gone());
  }
}

// Runs f on the main thread: inline when already there, otherwise posted (not awaited).
template <class F>
std::expected<void, Error> on_main(AppCore& core, F f) {
  if (core.is_main_thread()) return f();
  // The result of f is discarded here, so success off the main thread means only that the work was
  // queued. An unknown window label, for example, can be reported only to a caller on the main
  // thread.
  if (!core.post([f = std::move(f)]() mutable { (void)f(); })) return std::unexpected(Error::event_loop_gone());
  return {};
}

}  // namespace

// The type index is the key and the pointer is untyped, so a reader must look the value up under
// the same type and cast back to it.
void AppHandle::put_state(std::type_index type, std::shared_ptr<void> value) const {
  core_->states.put(type, std::move(value));
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const { return core_->states.find(type); }

const AppConfig& AppHandle::config() const { return core_->context.config; }
const LaunchInfo& AppHandle::launch() const { return core_->launch; }

bool AppHandle::is_main_thread() const { return core_->is_main_thread(); }
bool AppHandle::run_on_main_thread(std::move_only_function<void()> work) const { return core_->post(std::move(work)); }
bool AppHandle::spawn(std::move_only_function<void()> task) const { return core_->spawn(std::move(task)); }

std::expected<void, Error> AppHandle::emit(std::string_view event, const json::Value& payload) const {
  return emit_to(EventTarget::any(), event, payload);
}

// Listeners are notified first, on the calling thread, and a target of kind App ends there. For
// other targets delivery to the pages follows on the main thread. The payload is turned into text
// once, so the queued work owns all it needs and does not refer to the caller's event or payload.
std::expected<void, Error> AppHandle::emit_to(const EventTarget& target, std::string_view event,
                                              const json::Value& payload) const {
  EmittedEvent emitted{std::string(event), target, json::dump(payload)};
  core_->notify_listeners(emitted);
  if (target.kind == EventTarget::Kind::App) return {};
  // Capture a copy of the core pointer rather than this: the handle may be destroyed before the
  // queued work runs.
  auto core = core_;
  return on_main(*core_, [core, emitted = std::move(emitted)]() -> std::expected<void, Error> {
    core->deliver_event(emitted);
    return {};
  });
}

std::uint64_t AppHandle::listen(std::string event, EventListener listener) const {
  return core_->add_listener(std::move(event), std::move(listener));
}

void AppHandle::unlisten(std::uint64_t id) const { core_->remove_listener(id); }

std::vector<std::string> AppHandle::window_labels() const { return core_->window_labels(); }
bool AppHandle::has_window(std::string_view label) const { return core_->has_window(label); }

// A loop that has gone gives an empty list, so callers cannot tell that case from an application
// with no windows.
std::vector<WindowInfo> AppHandle::windows() const {
  auto core = core_;
  auto result = on_main_and_wait<std::vector<WindowInfo>>(*core_, [core] { return core->backend->windows(); });
  return result ? std::move(*result) : std::vector<WindowInfo>{};
}

std::vector<ScreenRect> AppHandle::screens() const {
  auto core = core_;
  auto result = on_main_and_wait<std::vector<ScreenRect>>(*core_, [core] { return core->backend->screens(); });
  return result ? std::move(*result) : std::vector<ScreenRect>{};
}

// Searches a snapshot of all windows, so the answer may be out of date by the time the caller uses
// it. Off the main thread each call waits for the loop.
std::optional<WindowInfo> AppHandle::window(std::string_view label) const {
  for (auto& info : windows()) {
    if (info.label == label) return std::move(info);
  }
  return std::nullopt;
}

std::expected<void, Error> AppHandle::create_window(WindowConfig config) const {
  auto core = core_;
  // The closure moves the config out, so it must run at most once.
  return on_main_and_wait<void>(*core_, [core, config = std::move(config)]() mutable {
    return core->create_window_now(std::move(config));
  });
}

// Posts even when already on the main thread, unlike focus_window, leaving the request to the loop
// instead of calling close_request from here. Success means the request was queued; an unknown
// label is not reported.
std::expected<void, Error> AppHandle::close_window(std::string_view label) const {
  auto core = core_;
  if (!core_->post([core, label = std::string(label)] { core->close_request(label); })) {
    return std::unexpected(Error::event_loop_gone());
  }
  return {};
}

std::expected<void, Error> AppHandle::focus_window(std::string_view label) const {
  auto core = core_;
  // The label is copied into a string because the caller's view may no longer be valid when the
  // work runs.
  return on_main(*core_, [core, label = std::string(label)] { return core->backend->focus_window(label); });
}

std::expected<void, Error> AppHandle::set_window_size(std::string_view label, LogicalSize size) const {
  auto core = core_;
  return on_main(*core_, [core, label = std::string(label), size] { return core->backend->set_inner_size(label, size); });
}

std::expected<void, Error> AppHandle::set_window_max_size(std::string_view label, LogicalSize size) const {
  auto core = core_;
  return on_main(*core_,
                 [core, label = std::string(label), size] { return core->backend->set_max_inner_size(label, size); });
}

std::expected<void, Error> AppHandle::eval_script(std::string_view label, std::string script) const {
  auto core = core_;
  return on_main(*core_, [core, label = std::string(label), script = std::move(script)]() mutable {
    return core->backend->eval_script(label, std::move(script));
  });
}

void AppHandle::on_window_event(std::string label, WindowEventHandler handler) const {
  core_->add_window_handler(std::move(label), std::move(handler));
}

// Waits for the backend, so its error reaches the caller from whichever thread the call was made.
std::expected<void, Error> AppHandle::open_url(std::string_view url) const {
  auto core = core_;
  return on_main_and_wait<void>(*core_, [core, url = std::string(url)] { return core->backend->open_url(url); });
}

void AppHandle::register_command(std::string key, CommandHandler handler) const {
  core_->commands.add(std::move(key), std::move(handler));
}

void AppHandle::set_command_gate(CommandGate gate) const { core_->commands.set_gate(std::move(gate)); }

// Returns to the caller, unlike std::exit. On the main thread end_loop has already run by then;
// elsewhere it is only queued. The result is ignored because a loop that has gone needs no ending.
void AppHandle::exit(int status) const {
  auto core = core_;
  (void)on_main(*core_, [core, status]() -> std::expected<void, Error> {
    core->end_loop(status);
    return {};
  });
}

}  // namespace kf_webview
