/*
 * Runs the backend interface without a display: windows are records in a list, and scripts, events
 * and opened addresses are stored for later inspection. start() must come first, since it sets the
 * host that run() and the simulated page actions call into. post() and quit() hand work and the
 * end signal to run() through a queue guarded by queue_mutex_. The window records are touched
 * without that lock, so calls on them must not overlap between threads.
 */
#include "kf_webview/headless/headless_backend.hpp"

#include <algorithm>

namespace kf_webview::headless {

// Keeps a bare pointer to the host without owning it, so the host must outlive its use here.
std::expected<void, Error> HeadlessBackend::start(BackendHost& host, const BackendOptions& /*options*/) {
  host_ = &host;
  main_thread_ = std::this_thread::get_id();
  return {};
}

int HeadlessBackend::run() {
  // The thread that runs the loop becomes the main thread, even if start() was called on another
  // one.
  main_thread_ = std::this_thread::get_id();
  // The ready step comes before anything that was posted meanwhile.
  host_->on_ready();
  for (;;) {
    std::move_only_function<void()> work;
    {
      std::unique_lock lock(queue_mutex_);
      queue_wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
      // Quitting is looked at before the queue, so after quit() no further item is taken, even if
      // some were posted earlier.
      if (quitting_) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, because the work may itself call post() or quit(), which take
    // the same mutex.
    work();
  }
  // Work still queued when the loop ends is dropped without running; whoever waits for it
  // sees its promise broken.
  std::deque<std::move_only_function<void()>> dropped;
  int status = 0;
  {
    std::scoped_lock lock(queue_mutex_);
    // The leftovers are moved out under the lock but destroyed after it. Their captured objects
    // may run code on destruction that calls back into post(), which would deadlock on a held
    // mutex; with ended_ set it just returns false.
    dropped.swap(queue_);
    ended_ = true;
    status = status_;
  }
  dropped.clear();
  return status;
}

void HeadlessBackend::quit(int status) {
  {
    std::scoped_lock lock(queue_mutex_);
    // The first call decides the exit status: quit(1) followed by quit(0) makes run() return 1.
    if (quitting_) return;
    quitting_ = true;
    status_ = status;
  }
  queue_wake_.notify_all();
}

// False means the work was not queued and will not run; it is destroyed together with the
// parameter. Callers on any thread may post, also before run() has started, and such work waits
// until after on_ready().
bool HeadlessBackend::post(std::move_only_function<void()> work) {
  {
    std::scoped_lock lock(queue_mutex_);
    if (quitting_ || ended_) return false;
    queue_.push_back(std::move(work));
  }
  queue_wake_.notify_one();
  return true;
}

bool HeadlessBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool HeadlessBackend::ended() const {
  std::scoped_lock lock(queue_mutex_);
  return ended_;
}

// The result points into windows_, so use it before a window is added or erased. It is null for an
// unknown label.
HeadlessBackend::Window* HeadlessBackend::find(std::string_view label) {
  auto it = std::ranges::find_if(windows_, [&](const Window& w) { return w.info.label == label; });
  return it == windows_.end() ? nullptr : &*it;
}

std::expected<void, Error> HeadlessBackend::create_window(const WindowConfig& config) {
  if (find(config.label)) return std::unexpected(Error::window_exists(config.label));
  Window window;
  window.info.label = config.label;
  window.info.url = config.url;
  window.info.title = config.title;
  window.info.inner_size = config.inner_size;
  window.info.max_inner_size = config.max_inner_size;
  window.info.position = config.position;
  // A given position wins over centering, and without screens the position stays unset. An 800 by
  // 600 window on a 1920 by 1080 screen at 0,0 lands at 560,240; the screen's own offset is added
  // so that it also works away from the origin.
  if (!config.position && config.center && !screens_.empty()) {
    // Placed in the middle of the first screen, as a desktop would.
    const ScreenRect& screen = screens_.front();
    window.info.position = LogicalPosition{screen.x + (screen.width - config.inner_size.width) / 2,
                                           screen.y + (screen.height - config.inner_size.height) / 2};
  }
  window.info.decorated = config.decorations;
  window.info.resizable = config.resizable;
  window.info.visible = config.visible;
  window.info.maximized = config.maximized;
  window.info.fullscreen = config.fullscreen;
  // A hidden window does not take the focus. The others lose it first, so that at most one window
  // is focused.
  if (config.focus && config.visible) {
    for (auto& other : windows_) other.info.focused = false;
    window.info.focused = true;
  }
  windows_.push_back(std::move(window));
  return {};
}

std::expected<void, Error> HeadlessBackend::destroy_window(std::string_view label) {
  auto it = std::ranges::find_if(windows_, [&](const Window& w) { return w.info.label == label; });
  if (it == windows_.end()) return std::unexpected(Error::window_not_found(std::string(label)));
  // The copy is taken before the erase because label may view the text inside the record being
  // removed, and because the posted event outlives this call.
  const std::string owned(label);
  windows_.erase(it);
  // Like a toolkit, the destruction is reported from the loop, after this call returns (and,
  // once the loop has ended, not at all).
  (void)post(
      [this, owned] { host_->on_window_event(owned, WindowEvent{WindowEvent::Kind::Destroyed, {}, {}, false}); });
  return {};
}

// Focusing also shows a hidden window, which keeps the focused window visible.
std::expected<void, Error> HeadlessBackend::focus_window(std::string_view label) {
  auto* window = find(label);
  if (!window) return std::unexpected(Error::window_not_found(std::string(label)));
  for (auto& other : windows_) other.info.focused = false;
  window->info.focused = true;
  window->info.visible = true;
  return {};
}

std::expected<void, Error> HeadlessBackend::set_inner_size(std::string_view label, LogicalSize size) {
  auto* window = find(label);
  if (!window) return std::unexpected(Error::window_not_found(std::string(label)));
  window->info.inner_size = size;
  return {};
}

std::expected<void, Error> HeadlessBackend::set_max_inner_size(std::string_view label, LogicalSize size) {
  auto* window = find(label);
  if (!window) return std::unexpected(Error::window_not_found(std::string(label)));
  window->info.max_inner_size = size;
  return {};
}

// The script is recorded with its window's label and not run.
std::expected<void, Error> HeadlessBackend::eval_script(std::string_view label, std::string script) {
  if (!find(label)) return std::unexpected(Error::window_not_found(std::string(label)));
  evals_.push_back({std::string(label), std::move(script)});
  return {};
}

std::vector<WindowInfo> HeadlessBackend::windows() const {
  std::vector<WindowInfo> out;
  out.reserve(windows_.size());
  for (const auto& window : windows_) out.push_back(window.info);
  return out;
}

void HeadlessBackend::emit(const EmittedEvent& event) { events_.push_back(event); }

std::expected<void, Error> HeadlessBackend::open_url(std::string_view url) {
  opened_.emplace_back(url);
  return {};
}

void HeadlessBackend::invoke(IpcRequest request) { host_->on_invoke(std::move(request)); }

// Reports the request to the host directly on the calling thread. The window record stays until
// destroy_window() is called, and an unknown label is ignored.
void HeadlessBackend::request_close(std::string_view label) {
  if (!find(label)) return;
  host_->on_window_event(std::string(label), WindowEvent{WindowEvent::Kind::CloseRequested, {}, {}, false});
}

kf_assets::AssetResponse HeadlessBackend::fetch(std::string_view target) { return host_->on_asset_request(target); }

std::vector<std::string> HeadlessBackend::page_scripts() const { return host_->page_scripts(); }

}  // namespace kf_webview::headless
