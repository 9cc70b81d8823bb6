#pragma once
// The window-state plug-in: restores each window's geometry and flags from
// ".window-state.json" in the application's configuration directory when it is created, and
// rewrites the file when the event loop ends in an orderly way.

#include <cstdint>
#include <filesystem>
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

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(StateFlags flags = StateFlags::All, std::string filename = ".window-state.json");

  std::string_view name() const override { return "window-state"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
  void before_window_created(AppHandle app, WindowConfig& config) override;
  // Takes each window's state when it is asked to close (it is gone by the end of the loop).
  void on_window_event(AppHandle app, std::string_view label, const WindowEvent& event) override;
  void on_exit(AppHandle app) override;

  StateFlags flags() const { return flags_; }
  const std::string& filename() const { return filename_; }

 private:
  StateFlags flags_;
  std::string filename_;
  std::filesystem::path file_;          // chosen at set-up
  kf_core::util::json::Value saved_;    // the file's content, updated as windows close
};

}  // namespace kf_webview::plugins
