/*
 * Registers the built-in plugin commands in one pass: the groups with real handlers first, then
 * lists of commands that exist by name but only reject. Both kinds are looked up under a key of
 * the form "plugin:group|command", so a page gets a clear text for a command this platform lacks.
 */
#include "kf_webview/plugins/builtin_commands.hpp"

#include <fmt/format.h>

#include "kf_webview/invoke.hpp"
#include "plugins/builtin/builtin_groups.hpp"

namespace kf_webview::plugins {

// Expects the full key, not the bare command name, so the page can see which group the command
// belongs to.
std::string not_supported_text(std::string_view key) { return fmt::format("Command {} not supported on this platform", key); }

// For group "menu" and command "popup" the key is "plugin:menu|popup", and the page is told
// "Command plugin:menu|popup not supported on this platform".
void register_not_supported(const AppHandle& app, std::string_view group, std::initializer_list<std::string_view> commands) {
  for (const auto command : commands) {
    std::string key = fmt::format("plugin:{}|{}", group, command);
    // The text is built once at registration and owned by the handler; capturing a view of key
    // instead would dangle after this pass of the loop.
    app.register_command(key, [text = not_supported_text(key)](Invoke call) { call.responder.reject_text(text); });
  }
}

void register_builtin_commands(const AppHandle& app) {
  register_app_commands(app);
  register_event_commands(app);
  register_path_commands(app);
  register_deep_link_commands(app);
  // The "app" group is split: these two names are rejected here, while register_app_commands()
  // handles others of the same group. A command that gains a real handler should be taken out of
  // its list, so that one key is not registered twice.
  register_not_supported(app, "app", {"register_listener", "remove_listener"});
  register_not_supported(app, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  register_not_supported(app, "menu",
                         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                          "set_checked", "set_enabled", "set_icon", "set_text", "text"});
  register_not_supported(app, "resources", {"close"});
  register_not_supported(app, "tray",
                         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  register_not_supported(app, "webview", {"get_all_webviews", "webview_position", "webview_size"});
  register_not_supported(
      app, "window",
      {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
       "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
       "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
       "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"});
}

}  // namespace kf_webview::plugins
