#pragma once
// What the application hands the framework: its configuration and the values it owns
// (asset table, command gate, default window icon).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "kf_assets/asset_table.hpp"
#include "kf_core/util/json.hpp"
#include "kf_webview/bridge_names.hpp"
#include "kf_webview/commands.hpp"
#include "kf_webview/window.hpp"

namespace kf_webview {

struct PackageInfo {
  std::string name;
  std::string version;        // "major.minor.patch"
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;     // reversed domain, e.g. "com.example.app"
  // The process's program name, which window managers and desktop entries match windows by;
  // empty leaves the toolkit's choice.
  std::string program_name;
  // The names under which every page meets the command bridge.
  BridgeNames bridge;
  // Windows whose labels begin with this text are the application's pop-out windows: the
  // window-state plug-in neither restores nor keeps them. Empty: there are none.
  std::string transient_window_prefix;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;  // served with every HTML answer of the asset protocol
  // Plug-in configuration by plug-in name ("deep-link" → {...}).
  std::map<std::string, kf_core::util::json::Value, std::less<>> plugins;
};

// 32 x 32 RGBA pixels, row by row; refers to constant data.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  kf_assets::AssetTable assets;
  Icon default_window_icon;
  // Consulted before every "plugin:" command; without one, every such command is refused.
  CommandGate command_gate;
};

}  // namespace kf_webview
