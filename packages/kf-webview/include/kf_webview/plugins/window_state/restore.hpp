#pragma once
// Taking a window's state from the backend's snapshot, and restoring it into the
// configuration a window is created from.
//
// Restoring never hides a window (a saved "visible": false is not applied) and never places
// it where no part of its title strip is on a known screen (without screen information the
// position is not restored and the configured placement stays). The pop-out windows have no
// saved state to restore (see state_store.hpp).

#include <cstdint>
#include <optional>
#include <span>

#include "kf_webview/plugins/window_state.hpp"
#include "kf_webview/plugins/window_state/state_file.hpp"
#include "kf_webview/window.hpp"

namespace kf_webview::plugins::window_state {

using kf_webview::ScreenRect;

// Sizes beyond this are not restored (a damaged file cannot make a giant window).
inline constexpr std::uint32_t kMaxRestoredSide = 16384;
// The smallest size a window is restored at when its configuration sets no minimum (or its
// configured size when that is smaller still): a saved 1 x 1 never reopens as a speck.
inline constexpr LogicalSize kMinRestoredSize{320, 240};

[[nodiscard]] bool has_flag(StateFlags flags, StateFlags flag);

// The window's state for the file: the flagged fields from the snapshot, the others kept from
// previous. While the window is maximised or full screen its size and position are kept
// from before, so leaving that mode finds the earlier geometry.
WindowState capture_state(const WindowInfo& info, const WindowState& previous, StateFlags flags);

// A restored size no larger than the screen it opens on (a screen of unknown size limits
// nothing), though never below the window's configured minimum.
LogicalSize fit_to_screen(LogicalSize size, const ScreenRect& screen, std::optional<LogicalSize> configured_min);

// Applies a saved state to the configuration of a window about to be created. A restored
// size is clamped to the window's minimum and maximum, and to the screen it opens on: the
// screen that holds its restored title strip, else the first.
void restore_into(WindowConfig& config, const WindowState& state, StateFlags flags, std::span<const ScreenRect> screens);

}  // namespace kf_webview::plugins::window_state
