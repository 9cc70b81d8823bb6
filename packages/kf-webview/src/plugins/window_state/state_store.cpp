/*
 * Keeps the window states in memory under one mutex and writes them out on request. find serves
 * restoring, take merges a live window into its entry, and save takes every open window before
 * writing. Transient windows are kept out on all these paths.
 */
#include "kf_webview/plugins/window_state/state_store.hpp"

#include "kf_webview/plugins/window_state/restore.hpp"

namespace kf_webview::plugins::window_state {

StateStore::StateStore(std::filesystem::path file, std::string filename, WindowStates states,
                       std::string transient_prefix)
    : file_(std::move(file)),
      filename_(std::move(filename)),
      transient_prefix_(std::move(transient_prefix)),
      states_(std::move(states)) {
  // The file may hold labels that match the prefix; dropping them here keeps save from writing
  // them back.
  std::erase_if(states_, [this](const auto& entry) { return is_transient_window(entry.first, transient_prefix_); });
}

std::optional<WindowState> StateStore::find(std::string_view label) const {
  if (is_transient_window(label, transient_prefix_)) return std::nullopt;
  std::scoped_lock lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void StateStore::take(const WindowInfo& info, StateFlags flags) {
  if (is_transient_window(info.label, transient_prefix_)) return;
  // Held from lookup to insert, so that two captures of one label cannot both build on the same
  // old state.
  std::scoped_lock lock(mutex_);
  auto it = states_.find(info.label);
  const WindowState previous = it == states_.end() ? WindowState{} : it->second;
  states_.insert_or_assign(info.label, capture_state(info, previous, flags));
}

std::expected<void, WindowStateError> StateStore::save(const AppHandle& app, StateFlags flags) {
  // Runs before save locks the mutex, because take locks it for each window.
  for (const auto& info : app.windows()) take(info, flags);
  if (file_.empty()) return std::unexpected(WindowStateError::NoConfigFolder{});
  // The copy lets the disk write run without the lock, so a slow disk does not block find or take.
  WindowStates copy;
  {
    std::scoped_lock lock(mutex_);
    copy = states_;
  }
  return write_window_states(file_, copy);
}

}  // namespace kf_webview::plugins::window_state
