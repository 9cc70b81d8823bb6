#include "kf_webview/plugins/window_state/restore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kf_webview::plugins::window_state {

namespace {

std::uint32_t to_u32(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::lround(v));
}

std::int32_t to_i32(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(std::lround(v));
}

// The strip a user grabs to move the window.
constexpr double kTitleStrip = 32;

bool title_strip_on_screen(double x, double y, double width, std::span<const ScreenRect> screens) {
  return std::ranges::any_of(screens, [&](const ScreenRect& s) {
    const double left = std::max(x, s.x);
    const double right = std::min(x + width, s.x + s.width);
    const double top = std::max(y, s.y);
    const double bottom = std::min(y + kTitleStrip, s.y + s.height);
    return right - left >= kTitleStrip && bottom - top > 0;
  });
}

}  // namespace

bool has_flag(StateFlags flags, StateFlags flag) {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(flag)) != 0;
}

WindowState capture_state(const WindowInfo& info, const WindowState& previous, StateFlags flags) {
  WindowState s = previous;
  const bool normal = !info.maximized && !info.fullscreen;
  if (has_flag(flags, StateFlags::Size) && normal) {
    s.width = to_u32(info.inner_size.width);
    s.height = to_u32(info.inner_size.height);
  }
  if (has_flag(flags, StateFlags::Position) && info.position) {
    if (normal) {
      s.x = to_i32(info.position->x);
      s.y = to_i32(info.position->y);
      s.prev_x = s.x;
      s.prev_y = s.y;
    } else if (info.maximized) {
      s.x = to_i32(info.position->x);
      s.y = to_i32(info.position->y);
    }
  }
  if (has_flag(flags, StateFlags::Maximized)) s.maximized = info.maximized;
  if (has_flag(flags, StateFlags::Visible)) s.visible = info.visible;
  if (has_flag(flags, StateFlags::Decorations)) s.decorated = info.decorated;
  if (has_flag(flags, StateFlags::Fullscreen)) s.fullscreen = info.fullscreen;
  return s;
}

void restore_into(WindowConfig& config, const WindowState& state, StateFlags flags, std::span<const ScreenRect> screens) {
  double width = config.inner_size.width;
  if (has_flag(flags, StateFlags::Size) && state.width > 0 && state.height > 0 && state.width <= kMaxRestoredSide &&
      state.height <= kMaxRestoredSide) {
    double w = state.width;
    double h = state.height;
    const LogicalSize minimum = config.min_inner_size.value_or(
        LogicalSize{std::min(kMinRestoredSize.width, config.inner_size.width),
                    std::min(kMinRestoredSize.height, config.inner_size.height)});
    w = std::max(w, minimum.width);
    h = std::max(h, minimum.height);
    if (config.max_inner_size) {
      w = std::min(w, config.max_inner_size->width);
      h = std::min(h, config.max_inner_size->height);
    }
    config.inner_size = {w, h};
    width = w;
  }
  if (has_flag(flags, StateFlags::Position)) {
    const double x = state.maximized ? state.prev_x : state.x;
    const double y = state.maximized ? state.prev_y : state.y;
    if (title_strip_on_screen(x, y, width, screens)) {
      config.position = LogicalPosition{x, y};
      config.center = false;
    }
  }
  if (has_flag(flags, StateFlags::Maximized)) config.maximized = state.maximized;
  // A window is never restored hidden: only a visible state is taken over.
  if (has_flag(flags, StateFlags::Visible) && state.visible) config.visible = true;
  if (has_flag(flags, StateFlags::Decorations)) config.decorations = state.decorated;
  if (has_flag(flags, StateFlags::Fullscreen)) config.fullscreen = state.fullscreen;
}

}  // namespace kf_webview::plugins::window_state
