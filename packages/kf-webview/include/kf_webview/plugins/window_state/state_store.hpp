#pragma once
// The window-state plug-in's state: the file it keeps and the states it has read or taken,
// shared between the plug-in's hooks and its commands. Thread-safe.
//
// The windows whose labels begin with the application's transient prefix (its pop-out
// windows) are neither found, nor taken, nor kept in the file.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "kf_webview/app_handle.hpp"
#include "kf_webview/plugins/window_state.hpp"
#include "kf_webview/plugins/window_state/state_file.hpp"

namespace kf_webview::plugins::window_state {

class StateStore {
 public:
  StateStore(std::filesystem::path file, std::string filename, WindowStates states, std::string transient_prefix);

  const std::filesystem::path& file() const { return file_; }
  const std::string& filename() const { return filename_; }

  [[nodiscard]] std::optional<WindowState> find(std::string_view label) const;
  // Takes the state of one open window (transient windows are skipped).
  void take(const WindowInfo& info, StateFlags flags);
  // Takes every open window's state, then rewrites the file.
  std::expected<void, WindowStateError> save(const AppHandle& app, StateFlags flags);

 private:
  const std::filesystem::path file_;
  const std::string filename_;
  const std::string transient_prefix_;
  mutable std::mutex mutex_;  // guards states_
  WindowStates states_;
};

}  // namespace kf_webview::plugins::window_state
