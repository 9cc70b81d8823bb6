/*
 * Gathers constants and small tables into the one Context the window framework takes.
 * build_app_context drives it: it collects what the helpers here return, takes over the asset
 * table, and adds the command gate made from the capability table. The policy's API hosts are
 * derived from the environment table, so a base URL changed there reaches the policy with no edit
 * here. The helpers share nothing but constant data.
 */
#include "config/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "kf_core/env.hpp"

namespace kelpforge_app_lib::config {

namespace json = kf_core::util::json;
using kf_core::env::Environment;

namespace {

// "https://api.kelpforge.ai" -> "api.kelpforge.ai"
std::string host_of(std::string_view origin) {
  // The scheme has to go first: the search below stops at the first colon or slash and would
  // otherwise return just "https". A port or path is cut off too, so "localhost:3001/x" gives
  // "localhost".
  if (auto at = origin.find("://"); at != std::string_view::npos) origin.remove_prefix(at + 3);
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

std::string api_host(Environment env) { return host_of(Environment::api_base_url(env)); }

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  // A kelp-green disc with a lighter frond, on transparency.
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      // Coordinates are doubled because the centre lies between pixels 15 and 16: x from 0 to 31
      // gives odd dx from -31 to 31.
      const int dx = static_cast<int>(x) * 2 - 31;
      const int dy = static_cast<int>(y) * 2 - 31;
      const int d2 = dx * dx + dy * dy;
      const std::size_t i = (y * kIconSize + x) * 4;
      // Skipped pixels keep the array's initial zeros, alpha included, and so stay transparent. A
      // corner has d2 = 961 + 961 = 1922, above 900; x = 1, y = 15 has 841 + 1 = 842 and is
      // painted.
      if (d2 > 30 * 30) continue;
      // The first part is a stem over x = 13 to 18 from row 5 down, the second a band in the right
      // half that climbs one row for every two columns.
      const bool frond = (dx > -6 && dx < 6 && dy > -22) || (dy * 2 + dx > -4 && dy * 2 + dx < 6 && dx > 0);
      px[i + 0] = frond ? 0x9c : 0x1f;
      px[i + 1] = frond ? 0xe3 : 0x7a;
      px[i + 2] = frond ? 0x8a : 0x4d;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

std::vector<kf_assets::PolicyDirective> content_security_policy_directives() {
  std::vector<std::string> connect{"'self'", "ipc:", "http://ipc.localhost"};
  for (const std::string& host : {api_host(Environment::Production), api_host(Environment::Development),
                                 api_host(Environment::Staging), std::string(kContainerHostProduction),
                                 std::string(kContainerHostDevelopment), std::string(kContainerHostStaging)}) {
    // Both schemes are needed, since an https source does not match a wss connection.
    connect.push_back("https://" + host);
    connect.push_back("wss://" + host);
  }
  connect.push_back("https://" + std::string(kGoogleSignInHost));
  std::vector<std::string> frame{"'self'"};
  for (auto env : {Environment::Production, Environment::Development, Environment::Staging, Environment::Preprod}) {
    frame.push_back("https://" + api_host(env));
  }
  // default-src governs the kinds of load not named here, such as media. Inline code is allowed
  // for styles only; script-src has no such entry.
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src", std::move(connect)},
      {"frame-src", std::move(frame)},
      {"img-src", {"'self'", "data:", "https:"}},
      {"font-src", {"'self'", "data:"}},
  };
}

std::string content_security_policy() { return kf_assets::format_policy(content_security_policy_directives()); }

kf_webview::BridgeNames bridge_names() {
  return {std::string(kBridgeObject), std::string(kBridgeHandler), std::string(kEventDispatch)};
}

kf_webview::WindowConfig main_window() {
  kf_webview::WindowConfig window;
  // The capability grants name this same constant, so the window and its permissions change label
  // together.
  window.label = std::string(kMainWindowLabel);
  window.create_at_start = true;
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.inner_size = {1280.0, 800.0};
  window.center = true;
  window.resizable = window.maximizable = window.minimizable = window.closable = true;
  window.fullscreen = window.maximized = false;
  window.visible = window.focus = window.focusable = true;
  window.always_on_top = false;
  window.decorations = window.shadow = true;
  window.transparent = false;
  window.file_drop = true;
  return window;
}

json::Value deep_link_plugin_config() {
  json::Value desktop = json::Value::object();
  desktop["schemes"] = json::Value::array({std::string(kDeepLinkScheme)});
  json::Value mobile_entry = json::Value::object();
  mobile_entry["host"] = std::string(kProductDomain);
  mobile_entry["pathPrefix"] = json::Value::array({"/open", "/auth-callback"});
  json::Value entry = json::Value::object();
  entry["desktop"] = std::move(desktop);
  entry["mobile"] = json::Value::array({std::move(mobile_entry)});
  return entry;
}

kf_webview::PackageInfo package_info() {
  return {std::string(kProductName), std::string(kVersion), {"Kelpforge Labs"}, "Kelpforge - Think Clearly & Ship It",
          "kelpforge-app"};
}

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_window_icon() { return kIcon; }

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    // The first two parts end at a dot and the last takes all that remains. "1.0.0" is cut into
    // "1", "0" and "0"; "1.0" fails in the second round for want of a dot, and "1..0" on an empty
    // part.
    const auto end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    const auto part = text.substr(0, end);
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return version;
}

}  // namespace kelpforge_app_lib::config

namespace kelpforge_app_lib {

kf_webview::Context build_app_context(kf_assets::AssetTable assets) {
  using namespace config;
  kf_webview::Context context;
  context.config.product_name = std::string(kProductName);
  context.config.version = std::string(kVersion);
  context.config.identifier = std::string(kIdentifier);
  context.config.program_name = std::string(kProgramName);
  context.config.bridge = bridge_names();
  // The pop-out windows' state is never kept.
  context.config.transient_window_prefix = std::string(kHoistLabelPrefix);
  context.config.windows.push_back(main_window());
  context.config.content_security_policy = content_security_policy();
  context.config.plugins.emplace("deep-link", deep_link_plugin_config());
  context.assets = std::move(assets);
  // Only a check: the parsed numbers are dropped and the context carries the text.
  if (!parse_semantic_version(kVersion)) throw std::runtime_error("the built-in version text does not parse");
  context.package = package_info();
  context.default_window_icon = {kIconSize, kIconSize, default_window_icon()};
  context.command_gate = build_command_authority()->gate();
  return context;
}

}  // namespace kelpforge_app_lib
