#include "lib/dispatch.hpp"

#include <array>

#include "kf_core/log.hpp"
#include "lib/command_lane.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib {

namespace {

namespace c = commands;

// Grouped by the subsystem that owns the bodies. A lookup compares whole names; with 29
// names a scan is all it takes (a comparison of two names of different lengths stops at
// the length).
constexpr std::array<CommandSpec, 29> kCommands{{
    // Application shell
    {"get_env_config", Runs::Sync, c::get_env_config},
    // Device-factor key: one call at a time on its own lane
    {"device_factor_public_key", Runs::DeviceFactorLane, c::device_factor_public_key},
    {"device_factor_sign", Runs::DeviceFactorLane, c::device_factor_sign},
    // Confined workspace file access: one call at a time on the files lane
    {"fs_stat", Runs::FilesLane, c::fs_stat},
    {"fs_read_range", Runs::FilesLane, c::fs_read_range},
    {"fs_write_range", Runs::FilesLane, c::fs_write_range},
    {"fs_watch", Runs::FilesLane, c::fs_watch},
    {"fs_list", Runs::FilesLane, c::fs_list},
    {"bind_paired_root", Runs::FilesLane, c::bind_paired_root},
    // Local agent relay
    {"agent_relay_stop", Runs::Task, c::agent_relay_stop},
    {"agent_relay_start", Runs::Task, c::agent_relay_start},
    // Remote-desktop control plane (the two that load the device identity on its lane)
    {"rdp_service_status", Runs::Task, c::rdp_service_status},
    {"rdp_service_install", Runs::Task, c::rdp_service_install},
    {"rdp_service_uninstall", Runs::Task, c::rdp_service_uninstall},
    {"rdp_viewer_start_native_drag", Runs::Task, c::rdp_viewer_start_native_drag},
    {"rdp_viewer_end_native_drag", Runs::Task, c::rdp_viewer_end_native_drag},
    {"rdp_hoist_create_window", Runs::Task, c::rdp_hoist_create_window},
    {"rdp_hoist_resize", Runs::Task, c::rdp_hoist_resize},
    {"rdp_hoist_destroy_window", Runs::Task, c::rdp_hoist_destroy_window},
    {"rdp_hoist_close_all", Runs::Task, c::rdp_hoist_close_all},
    {"rdp_list_capture_sources", Runs::Task, c::rdp_list_capture_sources},
    {"rdp_get_local_identity", Runs::IdentityLane, c::rdp_get_local_identity},
    {"rdp_end_session", Runs::Task, c::rdp_end_session},
    {"rdp_start_viewer_session", Runs::Task, c::rdp_start_viewer_session},
    {"rdp_start_host_session", Runs::Task, c::rdp_start_host_session},
    {"rdp_untrust_device", Runs::Task, c::rdp_untrust_device},
    {"rdp_trust_device", Runs::Task, c::rdp_trust_device},
    {"rdp_list_devices", Runs::Task, c::rdp_list_devices},
    {"rdp_register_self", Runs::IdentityLane, c::rdp_register_self},
}};

constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}
static_assert(names_are_unique());

void run_guarded(const CommandSpec& spec, kf_webview::Invoke& call) {
  try {
    spec.body(call);
  } catch (...) {
    kf_core::log::error("kelpforge_app_lib", "a command body ended with an exception",
                        {{"command", std::string(spec.name)}});
    call.responder.reject_text(kf_webview::command_failed_text(spec.name));
  }
}

// The lane a command runs on, or nullptr for one that runs on no lane.
CommandLane* lane_of(const CommandSpec& spec, CommandLanes& lanes) {
  switch (spec.runs) {
    case Runs::DeviceFactorLane: return &lanes.device_factor;
    case Runs::FilesLane: return &lanes.files;
    case Runs::IdentityLane: return &lanes.identity;
    case Runs::Sync:
    case Runs::Task: return nullptr;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool dispatch_command(kf_webview::Invoke& call) {
  const CommandSpec* spec = find_command(call.command());
  if (!spec) return false;
  if (spec->runs != Runs::Sync && spec->runs != Runs::Task) {
    auto lanes = call.app.state<CommandLanes>();
    if (CommandLane* lane = lanes ? lane_of(*spec, *lanes) : nullptr) {
      // The lane owns the call from here on. Should it refuse the job (closing, or no thread),
      // the dropped call answers that it ended without an answer.
      lane->post([spec, call = std::move(call)]() mutable { run_guarded(*spec, call); });
      return true;
    }
  }
  if (spec->runs != Runs::Task && spec->runs != Runs::IdentityLane) {
    // Sync, or a composition without lanes: here and now. (Without lanes the identity's
    // commands run as tasks, as before there was a lane for them.)
    run_guarded(*spec, call);
    return true;
  }
  // The task owns the call from here on; nothing waits for it or cancels it.
  auto app = call.app;
  app.spawn([spec, call = std::move(call)]() mutable { run_guarded(*spec, call); });
  return true;
}

}  // namespace kelpforge_app_lib
