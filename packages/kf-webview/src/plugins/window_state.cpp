#include "kf_webview/plugins/window_state.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kf_webview/context.hpp"

namespace kf_webview::plugins {

namespace json = kf_core::util::json;

namespace {

std::filesystem::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return {};
}

bool has(StateFlags flags, StateFlags flag) {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(flag)) != 0;
}

json::Value read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = json::parse_strict(text.str());
  if (!parsed || !parsed->is_object()) return nullptr;
  return std::move(*parsed);
}

}  // namespace

WindowStatePlugin::WindowStatePlugin(StateFlags flags, std::string filename)
    : flags_(flags), filename_(std::move(filename)) {}

std::expected<SetupOutcome, Error> WindowStatePlugin::setup(AppHandle app, const json::Value& /*config*/) {
  const auto home = config_home();
  if (!home.empty() && !app.config().identifier.empty()) file_ = home / app.config().identifier / filename_;
  saved_ = file_.empty() ? json::Value(nullptr) : read_file(file_);
  return SetupOutcome::Continue;
}

void WindowStatePlugin::before_window_created(AppHandle /*app*/, WindowConfig& config) {
  if (!saved_.is_object() || config.label.starts_with("hoist-")) return;
  const auto it = saved_.find(config.label);
  if (it == saved_.end() || !it->is_object()) return;
  const auto& state = *it;
  auto u32 = [&](const char* key) { return json::read_u32(state.value(key, json::Value())); };
  auto i32 = [&](const char* key) { return json::read_i32(state.value(key, json::Value())); };
  auto flag = [&](const char* key) { return json::read_bool(state.value(key, json::Value())); };
  if (has(flags_, StateFlags::Size)) {
    auto w = u32("width");
    auto h = u32("height");
    if (w && h && *w > 0 && *h > 0) config.inner_size = {static_cast<double>(*w), static_cast<double>(*h)};
  }
  if (has(flags_, StateFlags::Position)) {
    auto x = i32("x");
    auto y = i32("y");
    if (x && y) {
      config.position = LogicalPosition{static_cast<double>(*x), static_cast<double>(*y)};
      config.center = false;
    }
  }
  if (has(flags_, StateFlags::Maximized)) {
    if (auto v = flag("maximized")) config.maximized = *v;
  }
  if (has(flags_, StateFlags::Decorations)) {
    if (auto v = flag("decorated")) config.decorations = *v;
  }
  if (has(flags_, StateFlags::Fullscreen)) {
    if (auto v = flag("fullscreen")) config.fullscreen = *v;
  }
  // A window is never restored hidden: it could not be brought back.
}

namespace {

json::Value state_of(const WindowInfo& info) {
    json::Value state = json::Value::object();
    state["width"] = static_cast<std::uint32_t>(info.inner_size.width);
    state["height"] = static_cast<std::uint32_t>(info.inner_size.height);
    const auto pos = info.position.value_or(LogicalPosition{});
    state["x"] = static_cast<std::int32_t>(pos.x);
    state["y"] = static_cast<std::int32_t>(pos.y);
    state["prev_x"] = static_cast<std::int32_t>(pos.x);
    state["prev_y"] = static_cast<std::int32_t>(pos.y);
    state["maximized"] = info.maximized;
    state["visible"] = info.visible;
    state["decorated"] = info.decorated;
    state["fullscreen"] = info.fullscreen;
    return state;
}

}  // namespace

void WindowStatePlugin::on_window_event(AppHandle app, std::string_view label, const WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested || label.starts_with("hoist-")) return;
  if (auto info = app.window(label)) {
    if (!saved_.is_object()) saved_ = json::Value::object();
    saved_[std::string(label)] = state_of(*info);
  }
}

void WindowStatePlugin::on_exit(AppHandle app) {
  if (file_.empty()) return;
  json::Value all = saved_.is_object() ? saved_ : json::Value::object();
  for (const auto& info : app.windows()) {
    if (!info.label.starts_with("hoist-")) all[info.label] = state_of(info);
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::ofstream out(file_, std::ios::binary | std::ios::trunc);
  if (out) out << json::dump_pretty(all, 2);  // a failed write is ignored
}

}  // namespace kf_webview::plugins
