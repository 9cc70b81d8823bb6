#pragma once
// The window-state plug-in: restores each window's geometry and flags from
// ".window-state.json" in the application's configuration directory when it is created, and
// rewrites the file when the event loop ends in an orderly way. Its commands
// "plugin:window-state|filename", "|restore_state" and "|save_window_state" work on the same
// state. The application's pop-out windows (labels that begin with its configured
// transient_window_prefix) are neither restored nor kept; a window is never restored hidden
// or off-screen (see window_state/restore.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kf_webview/plugin.hpp"

// Where the file lives: $XDG_CONFIG_HOME (else $HOME/.config) / <identifier> / <filename>.

namespace kf_webview::plugins {

enum class StateFlags : std::uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
  All = 0x3f,
};

namespace window_state {
class StateStore;
}

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(StateFlags flags = StateFlags::All, std::string filename = ".window-state.json");
  ~WindowStatePlugin() override;

  std::string_view name() const override { return "window-state"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
  void before_window_created(AppHandle app, WindowConfig& config) override;
  // Takes each window's state when it is asked to close (it is gone by the end of the loop).
  void on_window_event(AppHandle app, std::string_view label, const WindowEvent& event) override;
  void on_exit(AppHandle app) override;

  StateFlags flags() const { return flags_; }
  const std::string& filename() const { return filename_; }
  // The file chosen at set-up; empty when no configuration folder is known.
  std::filesystem::path file() const;

 private:
  StateFlags flags_;
  std::string filename_;
  std::shared_ptr<window_state::StateStore> store_;  // created at set-up, shared with the commands
};

}  // namespace kf_webview::plugins
