#pragma once
// The window-state file: one pretty-printed JSON object keyed by window label, each value
// with the ten fields "width", "height" (unsigned 32-bit), "x", "y", "prev_x", "prev_y"
// (signed 32-bit), "maximized", "visible", "decorated", "fullscreen" (booleans).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "kf_webview/plugins/window_state/error.hpp"

namespace kf_webview::plugins::window_state {

struct WindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view kDefaultFilename = ".window-state.json";
// A larger file is not read (it cannot be one the plug-in wrote for a handful of windows).
inline constexpr std::uintmax_t kMaxStateFileBytes = 1024 * 1024;

// Whether a window's state is never kept: its label begins with the application's transient
// prefix (the prefix of its pop-out windows), byte for byte. An empty prefix marks no window.
[[nodiscard]] bool is_transient_window(std::string_view label, std::string_view transient_prefix);

// Parses the file's text. An entry that is not an object with the ten fields in range is
// left out; a text that is not one JSON object is an error.
std::expected<WindowStates, WindowStateError> parse_window_states(std::string_view text);
// Pretty JSON (two-space indent), labels in ascending order, the fields in the order above.
std::string serialize_window_states(const WindowStates& states);

// Reads the file; a missing, unreadable, oversized or malformed file gives no states.
WindowStates read_window_states(const std::filesystem::path& file);
// Writes the file whole, creating the folder when it is missing: a new temporary file of
// mode 0600 under a random name in the same folder (created exclusively, never an existing
// one), flushed, renamed over the file, then the folder flushed.
std::expected<void, WindowStateError> write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace kf_webview::plugins::window_state
