#pragma once
// Window records: what a window is created from, what a backend reports about it, and the
// events a window delivers to its callbacks.

#include <optional>
#include <string>

namespace kf_webview {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// One web-view window: a native window holding one web view under the same label.
struct WindowConfig {
  std::string label;
  // Page to load: a path of the application's own origin ("index.html",
  // "pages/view.html?id=a&part=b"), or an absolute URL.
  std::string url = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalPosition> position;
  bool center = false;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;        // take focus when created
  bool focusable = true;
  bool always_on_top = false;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool file_drop = true;    // file drops handled by the framework
  bool create_at_start = true;  // created from the configuration when the loop is ready
};

// A snapshot of one window as its backend sees it (main thread).
struct WindowInfo {
  std::string label;
  std::string url;
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;  // outer position, when the backend knows it
  bool decorated = true;
  bool resizable = true;
  bool focused = false;
  bool visible = true;
  bool maximized = false;
  bool fullscreen = false;
};

// A screen's usable area (its work area) in the same logical units as window positions.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct WindowEvent {
  enum class Kind {
    CloseRequested,      // the user or the program asked the window to close
    Destroyed,           // the window is gone
    Resized,             // size holds the new inner size
    Moved,               // position holds the new outer position
    Focused,             // focused tells whether it gained or lost focus
    ScaleFactorChanged,
    ThemeChanged,
    DragDrop,
  };
  Kind kind = Kind::CloseRequested;
  LogicalSize size;
  LogicalPosition position;
  bool focused = false;
};

}  // namespace kf_webview
