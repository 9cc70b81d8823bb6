/*
 * Converts between a live window, its saved state and the configuration of a window to be created.
 * capture_state folds what a window looks like now into its previous state, and restore_into
 * applies a saved state to a configuration, each touching only what the flags select. Restoring
 * settles the size first, because the width decides whether the saved position can still be
 * reached on a screen, and that screen in turn limits the size.
 */
#include "kf_webview/plugins/window_state/restore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kf_webview::plugins::window_state {

namespace {

// Rounds to the nearest integer, so 800.5 becomes 801. Negative and non-finite values become 0,
// which restore_into treats as no saved size. The upper limit is tested before the cast, since
// casting a double that does not fit is undefined.
std::uint32_t to_u32(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::lround(v));
}

// Negative results are kept, because a screen left of or above the origin has negative
// coordinates.
std::int32_t to_i32(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(std::lround(v));
}

// The strip a user grabs to move the window.
constexpr double kTitleStrip = 32;

// The screen that holds enough of the title strip of a window placed at (x, y).
std::optional<ScreenRect> screen_holding_title_strip(double x, double y, double width,
                                                     std::span<const ScreenRect> screens) {
  // At least 32 units of the strip's width must lie on one screen, but any overlap in height is
  // enough. On a screen spanning 0 to 1920, a window at x = 1900 with width 800 shows only 20 and
  // fails, while x = 1880 shows 40 and passes. A window narrower than 32 never matches, and the
  // first matching screen wins.
  const auto it = std::ranges::find_if(screens, [&](const ScreenRect& s) {
    const double left = std::max(x, s.x);
    const double right = std::min(x + width, s.x + s.width);
    const double top = std::max(y, s.y);
    const double bottom = std::min(y + kTitleStrip, s.y + s.height);
    return right - left >= kTitleStrip && bottom - top > 0;
  });
  if (it == screens.end()) return std::nullopt;
  return *it;
}

}  // namespace

// True when the two share at least one bit, so a combined flag passes even if only part of it is
// set.
bool has_flag(StateFlags flags, StateFlags flag) {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(flag)) != 0;
}

// Starts from the previous state, so whatever a flag leaves out keeps its old value. The size is
// taken only from a window that is neither maximized nor fullscreen; otherwise the size to return
// to would be overwritten by that of the screen.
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
      // While maximized, only x and y follow the window; prev_x and prev_y keep the last normal
      // position, which restore_into uses. A window that is fullscreen but not maximized changes
      // neither pair.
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

LogicalSize fit_to_screen(LogicalSize size, const ScreenRect& screen, std::optional<LogicalSize> configured_min) {
  if (screen.width > 0) size.width = std::min(size.width, screen.width);
  if (screen.height > 0) size.height = std::min(size.height, screen.height);
  // Applied after the screen limit, so the configured minimum wins: with a screen 800 wide and a
  // minimum of 1000, the result is 1000. A screen side of zero sets no limit.
  if (configured_min) {
    size.width = std::max(size.width, configured_min->width);
    size.height = std::max(size.height, configured_min->height);
  }
  return size;
}

void restore_into(WindowConfig& config, const WindowState& state, StateFlags flags, std::span<const ScreenRect> screens) {
  std::optional<LogicalSize> restored;
  // One side that is zero or above the limit discards the whole saved size, and the configured
  // size stays.
  if (has_flag(flags, StateFlags::Size) && state.width > 0 && state.height > 0 && state.width <= kMaxRestoredSide &&
      state.height <= kMaxRestoredSide) {
    double w = state.width;
    double h = state.height;
    // Without a configured minimum the default one applies, but never above the configured size,
    // so a window designed to be small can reopen as small as it was configured.
    const LogicalSize minimum = config.min_inner_size.value_or(
        LogicalSize{std::min(kMinRestoredSize.width, config.inner_size.width),
                    std::min(kMinRestoredSize.height, config.inner_size.height)});
    w = std::max(w, minimum.width);
    h = std::max(h, minimum.height);
    if (config.max_inner_size) {
      w = std::min(w, config.max_inner_size->width);
      h = std::min(h, config.max_inner_size->height);
    }
    restored = LogicalSize{w, h};
  }
  const double width = restored ? restored->width : config.inner_size.width;
  // The screen the window opens on: the one that holds its restored title strip, else the
  // first, where the configured placement puts it.
  std::optional<ScreenRect> opens_on = screens.empty() ? std::nullopt : std::optional(screens.front());
  if (has_flag(flags, StateFlags::Position)) {
    const double x = state.maximized ? state.prev_x : state.x;
    const double y = state.maximized ? state.prev_y : state.y;
    // If no screen holds the strip, position and center stay as configured and the first screen
    // still limits the size.
    if (auto screen = screen_holding_title_strip(x, y, width, screens)) {
      config.position = LogicalPosition{x, y};
      config.center = false;
      opens_on = screen;
    }
  }
  // A size saved on a larger screen, or written by hand, never reopens larger than the
  // screen, as a tiny one never reopens below the minimum.
  if (restored) config.inner_size = opens_on ? fit_to_screen(*restored, *opens_on, config.min_inner_size) : *restored;
  if (has_flag(flags, StateFlags::Maximized)) config.maximized = state.maximized;
  // A window is never restored hidden: only a visible state is taken over.
  if (has_flag(flags, StateFlags::Visible) && state.visible) config.visible = true;
  if (has_flag(flags, StateFlags::Decorations)) config.decorations = state.decorated;
  if (has_flag(flags, StateFlags::Fullscreen)) config.fullscreen = state.fullscreen;
}

}  // namespace kf_webview::plugins::window_state
