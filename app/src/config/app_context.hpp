#pragma once
// The compiled-in application context: identity, the names the page and the system know the
// application by, the window "main", the content security policy, the deep-link plug-in's
// configuration, the package information and the default window icon. Nothing of it is read
// at run time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_assets/asset_table.hpp"
#include "config/capabilities.hpp"  // kMainWindowLabel, kGoogleSignInHost
#include "kf_assets/content_security_policy.hpp"
#include "kf_core/util/json.hpp"
#include "kf_webview/context.hpp"

namespace kelpforge_app_lib::config {

inline constexpr std::string_view kProductName = "Kelpforge";
inline constexpr std::string_view kVersion = "1.0.0";
// The product's web domain reversed, then ".app".
inline constexpr std::string_view kProductDomain = "kelpforge.ai";
inline constexpr std::string_view kIdentifier = "ai.kelpforge.app";
inline constexpr std::string_view kDeepLinkScheme = "kelpforge";
inline constexpr std::string_view kDevelopmentUrl = "http://localhost:3001/";
// The process's program name (the window class desktop entries match).
inline constexpr std::string_view kProgramName = "kelpforge";

// The page's command bridge: window.__KELPFORGE__ = {invoke, listen}, carried by the
// script-message handler "kelpforgeBridge"; events arrive through
// window.__KELPFORGE_DISPATCH_EVENT__(event, payload).
inline constexpr std::string_view kBridgeObject = "__KELPFORGE__";
inline constexpr std::string_view kBridgeHandler = "kelpforgeBridge";
inline constexpr std::string_view kEventDispatch = "__KELPFORGE_DISPATCH_EVENT__";

// Hosts of the policy beside the environment table's API hosts.
inline constexpr std::string_view kContainerHostProduction = "containers.kelpforge.ai";
inline constexpr std::string_view kContainerHostDevelopment = "containers-dev.kelpforge.ai";
inline constexpr std::string_view kContainerHostStaging = "containers-staging.kelpforge.ai";

std::vector<kf_assets::PolicyDirective> content_security_policy_directives();
// The seven directives in order, "; "-separated.
std::string content_security_policy();

kf_webview::BridgeNames bridge_names();
kf_webview::WindowConfig main_window();
// The labels of the pop-out windows begin with this; their state is never kept.
inline constexpr std::string_view kHoistLabelPrefix = "hoist-";
// {"desktop": {"schemes": ["kelpforge"]}, "mobile": [{"host", "pathPrefix"}]}
kf_core::util::json::Value deep_link_plugin_config();
kf_webview::PackageInfo package_info();

inline constexpr std::uint32_t kIconSize = 32;
// 32 x 32 RGBA pixels of the default window icon.
const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_window_icon();

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};
// "MAJOR.MINOR.PATCH" with no pre-release or build part; nothing on anything else.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace kelpforge_app_lib::config

namespace kelpforge_app_lib {

// Builds the whole context around the asset table, which it takes over. Runs on the start-up
// thread. Throws std::runtime_error when a built-in text fails to parse (never in practice).
kf_webview::Context build_app_context(kf_assets::AssetTable assets);

}  // namespace kelpforge_app_lib
