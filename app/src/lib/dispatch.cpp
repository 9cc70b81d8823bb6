#include "lib/dispatch.hpp"

#include <array>

#include "kf_core/log.hpp"
#include "lib/command_lane.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib {

namespace {

namespace c = commands;

// Grouped by name length, so a lookup compares whole names only within one length.
constexpr std::array<CommandSpec, 29> kCommands{{
    {"fs_stat", Runs::Serial, c::fs_stat, Lane::Files},
    {"fs_list", Runs::Serial, c::fs_list, Lane::Files},
    {"fs_watch", Runs::Serial, c::fs_watch, Lane::Files},
    {"fs_read_range", Runs::Serial, c::fs_read_range, Lane::Files},
    {"fs_write_range", Runs::Serial, c::fs_write_range, Lane::Files},
    {"get_env_config", Runs::Sync, c::get_env_config},
    {"rdp_end_session", Runs::Task, c::rdp_end_session},
    {"bind_paired_root", Runs::Serial, c::bind_paired_root, Lane::Files},
    {"agent_relay_stop", Runs::Task, c::agent_relay_stop},
    {"rdp_hoist_resize", Runs::Task, c::rdp_hoist_resize},
    {"rdp_list_devices", Runs::Task, c::rdp_list_devices},
    {"rdp_trust_device", Runs::Task, c::rdp_trust_device},
    {"agent_relay_start", Runs::Task, c::agent_relay_start},
    {"rdp_register_self", Runs::Task, c::rdp_register_self},
    {"device_factor_sign", Runs::Serial, c::device_factor_sign, Lane::DeviceFactor},
    {"rdp_service_status", Runs::Task, c::rdp_service_status},
    {"rdp_untrust_device", Runs::Task, c::rdp_untrust_device},
    {"rdp_service_install", Runs::Task, c::rdp_service_install},
    {"rdp_hoist_close_all", Runs::Task, c::rdp_hoist_close_all},
    {"rdp_service_uninstall", Runs::Task, c::rdp_service_uninstall},
    {"rdp_start_host_session", Runs::Task, c::rdp_start_host_session},
    {"rdp_get_local_identity", Runs::Task, c::rdp_get_local_identity},
    {"rdp_hoist_create_window", Runs::Task, c::rdp_hoist_create_window},
    {"rdp_hoist_destroy_window", Runs::Task, c::rdp_hoist_destroy_window},
    {"rdp_list_capture_sources", Runs::Task, c::rdp_list_capture_sources},
    {"device_factor_public_key", Runs::Serial, c::device_factor_public_key, Lane::DeviceFactor},
    {"rdp_start_viewer_session", Runs::Task, c::rdp_start_viewer_session},
    {"rdp_viewer_end_native_drag", Runs::Task, c::rdp_viewer_end_native_drag},
    {"rdp_viewer_start_native_drag", Runs::Task, c::rdp_viewer_start_native_drag},
}};

constexpr std::size_t kMinLength = 7;
constexpr std::size_t kMaxLength = 28;

// First table index of each name length (kCommands is sorted by length).
constexpr std::array<std::size_t, kMaxLength + 2> bucket_starts() {
  std::array<std::size_t, kMaxLength + 2> starts{};
  std::size_t i = 0;
  for (std::size_t len = 0; len <= kMaxLength + 1; ++len) {
    while (i < kCommands.size() && kCommands[i].name.size() < len) ++i;
    starts[len] = i;
  }
  return starts;
}
constexpr auto kBuckets = bucket_starts();

constexpr bool sorted_by_length() {
  for (std::size_t i = 1; i < kCommands.size(); ++i) {
    if (kCommands[i - 1].name.size() > kCommands[i].name.size()) return false;
  }
  return true;
}
static_assert(sorted_by_length());
static_assert(kCommands.front().name.size() == kMinLength && kCommands.back().name.size() == kMaxLength);

void run_guarded(const CommandSpec& spec, kf_webview::Invoke& call) {
  try {
    spec.body(call);
  } catch (...) {
    kf_core::log::error("kelpforge_app_lib", "a command body ended with an exception",
                        {{"command", std::string(spec.name)}});
    call.responder.reject_text(kf_webview::command_failed_text(spec.name));
  }
}

CommandLane* lane_of(const CommandSpec& spec, CommandLanes& lanes) {
  switch (spec.lane) {
    case Lane::DeviceFactor: return &lanes.device_factor;
    case Lane::Files: return &lanes.files;
    case Lane::None: return nullptr;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() < kMinLength || name.size() > kMaxLength) return nullptr;
  for (std::size_t i = kBuckets[name.size()]; i < kBuckets[name.size() + 1]; ++i) {
    if (kCommands[i].name == name) return &kCommands[i];
  }
  return nullptr;
}

bool dispatch_command(kf_webview::Invoke& call) {
  const CommandSpec* spec = find_command(call.command());
  if (!spec) return false;
  if (spec->runs == Runs::Serial) {
    auto lanes = call.app.state<CommandLanes>();
    if (CommandLane* lane = lanes ? lane_of(*spec, *lanes) : nullptr) {
      // The lane owns the call from here on. Should it refuse the job (closing, or no thread),
      // the dropped call answers that it ended without an answer.
      lane->post([spec, call = std::move(call)]() mutable { run_guarded(*spec, call); });
      return true;
    }
  }
  if (spec->runs != Runs::Task) {
    // Sync, or a composition without lanes: here and now.
    run_guarded(*spec, call);
    return true;
  }
  // The task owns the call from here on; nothing waits for it or cancels it.
  auto app = call.app;
  app.spawn([spec, call = std::move(call)]() mutable { run_guarded(*spec, call); });
  return true;
}

}  // namespace kelpforge_app_lib
