#pragma once
// The command bodies as the dispatcher calls them: each reads its own arguments (in the
// order of the command table), runs, and answers the call.

#include <string>
#include <string_view>

#include "kf_webview/invoke.hpp"

namespace kelpforge_app_lib::commands {

// Answer of a body that needs a shared state the registry does not hold (cannot happen once
// the setup hook has run).
std::string missing_state_text(std::string_view command);

void get_env_config(kf_webview::Invoke& call);

void device_factor_public_key(kf_webview::Invoke& call);
void device_factor_sign(kf_webview::Invoke& call);

void fs_stat(kf_webview::Invoke& call);
void fs_read_range(kf_webview::Invoke& call);
void fs_write_range(kf_webview::Invoke& call);
void fs_watch(kf_webview::Invoke& call);
void fs_list(kf_webview::Invoke& call);
void bind_paired_root(kf_webview::Invoke& call);

void agent_relay_stop(kf_webview::Invoke& call);
void agent_relay_start(kf_webview::Invoke& call);

void rdp_service_status(kf_webview::Invoke& call);
void rdp_service_install(kf_webview::Invoke& call);
void rdp_service_uninstall(kf_webview::Invoke& call);
void rdp_viewer_start_native_drag(kf_webview::Invoke& call);
void rdp_viewer_end_native_drag(kf_webview::Invoke& call);
void rdp_hoist_create_window(kf_webview::Invoke& call);
void rdp_hoist_resize(kf_webview::Invoke& call);
void rdp_hoist_destroy_window(kf_webview::Invoke& call);
void rdp_hoist_close_all(kf_webview::Invoke& call);
void rdp_list_capture_sources(kf_webview::Invoke& call);
void rdp_get_local_identity(kf_webview::Invoke& call);
void rdp_end_session(kf_webview::Invoke& call);
void rdp_start_viewer_session(kf_webview::Invoke& call);
void rdp_start_host_session(kf_webview::Invoke& call);
void rdp_untrust_device(kf_webview::Invoke& call);
void rdp_trust_device(kf_webview::Invoke& call);
void rdp_list_devices(kf_webview::Invoke& call);
void rdp_register_self(kf_webview::Invoke& call);

}  // namespace kelpforge_app_lib::commands
