/*
 * Opens, resizes and closes the pop-out windows of remote sessions. Each command checks its input
 * first, then derives the window's label from the hoist id and asks the HoistWindowHost about that
 * label; nothing is remembered between calls. The command logic is written against that interface,
 * AppHoistWindows forwards it to the running application, and the overloads at the end join the
 * two. Host failures come back as session errors that name the failed step, except when closing
 * all windows, where they are logged.
 */
#include "rdp/hoist_windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "kf_core/log.hpp"
#include "rdp/checks.hpp"
#include "rdp/sanitize_title.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

constexpr std::string_view kLogTarget = "kelpforge_app_lib::rdp::commands";

// The label is the only link between a hoist id and its window, so creating, resizing and
// destroying must all build it here.
std::string hoist_label(std::string_view hoist_id) { return fmt::format("{}{}", kHoistLabelPrefix, hoist_id); }

// Only the upper bound is checked: 16384 passes and 16385 is refused, on either axis. Zero passes
// too and is raised to 1 later by at_least_one.
std::expected<void, RdpError> check_dimensions(std::uint32_t w, std::uint32_t h) {
  if (w <= kMaxHoistDimension && h <= kMaxHoistDimension) return {};
  return session_error(fmt::format("invalid hoist dimensions: {}x{} (max {} per axis)", w, h, kMaxHoistDimension));
}

// Each axis is raised by itself, so 0x600 becomes 1x600.
kf_webview::LogicalSize at_least_one(std::uint32_t w, std::uint32_t h) {
  return {static_cast<double>(std::max<std::uint32_t>(w, 1)), static_cast<double>(std::max<std::uint32_t>(h, 1))};
}

}  // namespace


bool AppHoistWindows::has_window(std::string_view label) const { return app_.has_window(label); }

std::expected<void, kf_webview::Error> AppHoistWindows::create_window(kf_webview::WindowConfig config) {
  return app_.create_window(std::move(config));
}

std::expected<void, kf_webview::Error> AppHoistWindows::set_size(std::string_view label,
                                                                 kf_webview::LogicalSize size) {
  return app_.set_window_size(label, size);
}

std::expected<void, kf_webview::Error> AppHoistWindows::set_max_size(std::string_view label,
                                                                     kf_webview::LogicalSize size) {
  return app_.set_window_max_size(label, size);
}

std::expected<void, kf_webview::Error> AppHoistWindows::close_window(std::string_view label) {
  return app_.close_window(label);
}

std::vector<std::string> AppHoistWindows::window_labels() const { return app_.window_labels(); }

kf_webview::WindowConfig hoist_window_config(std::string_view session_id, std::string_view hoist_id,
                                             std::uint32_t initial_w, std::uint32_t initial_h,
                                             std::string_view title) {
  kf_webview::WindowConfig config;
  config.label = hoist_label(hoist_id);
  // Both ids passed the id check, so the query needs no escaping.
  config.url = fmt::format("rdp/hoist.html?session={}&hoist={}", session_id, hoist_id);
  // This limit applies to the cleaned title that is shown; the larger kMaxHoistTitleLength is
  // checked on the raw title before the settings are built.
  config.title = sanitize_title(title, kMaxHoistTitleChars);
  config.resizable = true;
  config.decorations = false;
  config.transparent = false;
  config.inner_size = at_least_one(initial_w, initial_h);
  return config;
}

std::expected<void, RdpError> rdp_hoist_create_window(HoistWindowHost& windows, std::string_view session_id,
                                                      std::string_view hoist_id, std::uint32_t initial_w,
                                                      std::uint32_t initial_h, std::string_view title) {
  if (auto ok = check_id("hoist_id", hoist_id, IdForm::Class); !ok) return ok;
  if (auto ok = check_id("session_id", session_id, IdForm::Class); !ok) return ok;
  if (auto ok = check_max_len("title", title, kMaxHoistTitleLength); !ok) return ok;
  // All checks come before the lookup, so a bad title or size is an error even when the window
  // already exists.
  if (auto ok = check_dimensions(initial_w, initial_h); !ok) return ok;

  // An existing window keeps its page, title and size, and is neither shown nor focused.
  if (windows.has_window(hoist_label(hoist_id))) return {};

  auto created = windows.create_window(hoist_window_config(session_id, hoist_id, initial_w, initial_h, title));
  if (!created) return session_error(fmt::format("create hoist window: {}", created.error().message()));
  return {};
}

std::expected<void, RdpError> rdp_hoist_resize(HoistWindowHost& windows, std::string_view hoist_id, std::uint32_t w,
                                               std::uint32_t h) {
  if (auto ok = check_id("hoist_id", hoist_id, IdForm::Plain); !ok) return ok;
  if (auto ok = check_dimensions(w, h); !ok) return ok;
  const std::string label = hoist_label(hoist_id);
  // Resizing needs an existing window, whereas destroying treats a missing one as success.
  if (!windows.has_window(label)) return session_error(fmt::format("no hoist window with id {}", hoist_id));

  const kf_webview::LogicalSize size = at_least_one(w, h);
  if (auto set = windows.set_size(label, size); !set) {
    return session_error(fmt::format("set_size: {}", set.error().message()));
  }
  // There is no rollback: when this step fails, the new size has already been set, although the
  // caller gets an error.
  if (auto set = windows.set_max_size(label, size); !set) {
    return session_error(fmt::format("set_max_size: {}", set.error().message()));
  }
  return {};
}

std::expected<void, RdpError> rdp_hoist_destroy_window(HoistWindowHost& windows, std::string_view hoist_id) {
  if (auto ok = check_id("hoist_id", hoist_id, IdForm::Plain); !ok) return ok;
  const std::string label = hoist_label(hoist_id);
  // A repeated destroy therefore succeeds. Closing is only a request, so a second call made soon
  // after the first may still find the window and post another.
  if (!windows.has_window(label)) return {};
  if (auto closed = windows.close_window(label); !closed) {
    return session_error(fmt::format("close hoist window: {}", closed.error().message()));
  }
  return {};
}

std::uint32_t rdp_hoist_close_all(HoistWindowHost& windows) {
  std::uint32_t count = 0;
  // The labels come as a list of their own, so windows that go away during the loop do not disturb
  // it.
  for (const auto& label : windows.window_labels()) {
    // The prefix alone decides what is closed, so no other window of the application may have a
    // label that begins with it.
    if (!label.starts_with(kHoistLabelPrefix)) continue;
    if (auto closed = windows.close_window(label); !closed) {
      kf_core::log::warn(kLogTarget,
                         fmt::format("rdp_hoist_close_all: failed to close {}: {}", label, closed.error().message()));
      // A failed request is left out of the count and does not keep the remaining windows from
      // being asked.
      continue;
    }
    // The count stops at its maximum instead of wrapping to zero.
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  return count;
}

// The adapter lives only for this call, which is enough because no state is kept in it. Being a
// HoistWindowHost, it selects the overload above, so this is not a call to itself; the three
// functions below work the same way.
std::expected<void, RdpError> rdp_hoist_create_window(const kf_webview::AppHandle& app, std::string_view session_id,
                                                      std::string_view hoist_id, std::uint32_t initial_w,
                                                      std::uint32_t initial_h, std::string_view title) {
  AppHoistWindows windows(app);
  return rdp_hoist_create_window(windows, session_id, hoist_id, initial_w, initial_h, title);
}

std::expected<void, RdpError> rdp_hoist_resize(const kf_webview::AppHandle& app, std::string_view hoist_id,
                                               std::uint32_t w, std::uint32_t h) {
  AppHoistWindows windows(app);
  return rdp_hoist_resize(windows, hoist_id, w, h);
}

std::expected<void, RdpError> rdp_hoist_destroy_window(const kf_webview::AppHandle& app, std::string_view hoist_id) {
  AppHoistWindows windows(app);
  return rdp_hoist_destroy_window(windows, hoist_id);
}

std::uint32_t rdp_hoist_close_all(const kf_webview::AppHandle& app) {
  AppHoistWindows windows(app);
  return rdp_hoist_close_all(windows);
}

}  // namespace kelpforge_app_lib::rdp::commands
