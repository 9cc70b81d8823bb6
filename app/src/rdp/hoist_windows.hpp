#pragma once
// Pop-out ("hoist") windows: a session's view in a native window of its own, labelled
// "hoist-" followed by the hoist id the page chose, showing the application page
// "rdp/hoist.html?session={}&hoist={}". The framework's window list is the only state.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "kf_webview/app_handle.hpp"
#include "kf_webview/error.hpp"
#include "kf_webview/window.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::commands {

using error::RdpError;

using config::kHoistLabelPrefix;
// Largest width or height a hoist window may be given, in logical units.
inline constexpr std::uint32_t kMaxHoistDimension = 16384;
inline constexpr std::size_t kMaxHoistTitleLength = 1024;
// Characters of the cleaned title that the window shows.
inline constexpr std::size_t kMaxHoistTitleChars = 128;

// The framework's window operations the pop-out commands rely on. The window operations
// themselves happen on the UI thread; these may be called from any thread.
class HoistWindowHost {
 public:
  virtual ~HoistWindowHost() = default;
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
  virtual std::expected<void, kf_webview::Error> create_window(kf_webview::WindowConfig config) = 0;
  virtual std::expected<void, kf_webview::Error> set_size(std::string_view label, kf_webview::LogicalSize size) = 0;
  virtual std::expected<void, kf_webview::Error> set_max_size(std::string_view label,
                                                              kf_webview::LogicalSize size) = 0;
  // Posts a close request; the window may still exist when this returns.
  virtual std::expected<void, kf_webview::Error> close_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
};

// The operations over the running application.
class AppHoistWindows final : public HoistWindowHost {
 public:
  explicit AppHoistWindows(kf_webview::AppHandle app) : app_(std::move(app)) {}

  [[nodiscard]] bool has_window(std::string_view label) const override;
  std::expected<void, kf_webview::Error> create_window(kf_webview::WindowConfig config) override;
  std::expected<void, kf_webview::Error> set_size(std::string_view label, kf_webview::LogicalSize size) override;
  std::expected<void, kf_webview::Error> set_max_size(std::string_view label, kf_webview::LogicalSize size) override;
  std::expected<void, kf_webview::Error> close_window(std::string_view label) override;
  std::vector<std::string> window_labels() const override;

 private:
  kf_webview::AppHandle app_;
};


// The window settings of a new hoist window: label, page, cleaned title, resizable, no
// decorations, opaque, inner size max(w, 1) by max(h, 1).
kf_webview::WindowConfig hoist_window_config(std::string_view session_id, std::string_view hoist_id,
                                             std::uint32_t initial_w, std::uint32_t initial_h, std::string_view title);

// Creates the window unless one with the label exists (then nothing changes). Null on
// success.
std::expected<void, RdpError> rdp_hoist_create_window(HoistWindowHost& windows, std::string_view session_id,
                                                      std::string_view hoist_id, std::uint32_t initial_w,
                                                      std::uint32_t initial_h, std::string_view title);
// Sets the window's size and then the same maximum size (the user may shrink it, not
// enlarge it beyond).
std::expected<void, RdpError> rdp_hoist_resize(HoistWindowHost& windows, std::string_view hoist_id, std::uint32_t w,
                                               std::uint32_t h);
// Posts the window's close request; a hoist id without a window is success.
std::expected<void, RdpError> rdp_hoist_destroy_window(HoistWindowHost& windows, std::string_view hoist_id);
// Posts a close request to every hoist window; answers how many were posted (saturating).
// Never fails: a request that cannot be posted is a warning event only.
std::uint32_t rdp_hoist_close_all(HoistWindowHost& windows);

// The same over the running application.
std::expected<void, RdpError> rdp_hoist_create_window(const kf_webview::AppHandle& app, std::string_view session_id,
                                                      std::string_view hoist_id, std::uint32_t initial_w,
                                                      std::uint32_t initial_h, std::string_view title);
std::expected<void, RdpError> rdp_hoist_resize(const kf_webview::AppHandle& app, std::string_view hoist_id,
                                               std::uint32_t w, std::uint32_t h);
std::expected<void, RdpError> rdp_hoist_destroy_window(const kf_webview::AppHandle& app, std::string_view hoist_id);
std::uint32_t rdp_hoist_close_all(const kf_webview::AppHandle& app);

}  // namespace kelpforge_app_lib::rdp::commands
