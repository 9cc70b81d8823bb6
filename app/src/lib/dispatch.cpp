#include "lib/dispatch.hpp"

#include <array>

#include "kf_core/log.hpp"
#include "lib/command_lane.hpp"
#include "agent_relay/commands.hpp"
#include "agent_relay/state.hpp"
#include "device_factor/commands.hpp"
#include "device_factor/key_sources.hpp"
#include "fs/commands.hpp"
#include "kf_core/env.hpp"
#include "kf_core/token.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "lib/command_row.hpp"
#include "lib/run_options.hpp"
#include "rdp/device_commands.hpp"
#include "rdp/hoist_windows.hpp"
#include "rdp/native_drag.hpp"
#include "rdp/service_helper.hpp"
#include "rdp/session_commands.hpp"

namespace kelpforge_app_lib {

namespace {

using namespace rows;
namespace fsc = fs::commands;
namespace rc = rdp::commands;
using agent_relay::AgentRelayState;
using device_factor::KeySources;
using fs::root::PairedRootState;
using kf_core::token::BearerToken;
using kf_webview::AppHandle;

// The folders the file-system plug-in may reach: bind_paired_root adds the paired root.
fsc::DirectoryScope plugin_fs_scope(const AppHandle& app) {
  return [app](const std::filesystem::path& root) -> std::expected<void, std::string> {
    auto scope = app.state<kf_webview::plugins::FsScope>();
    if (!scope) return std::unexpected(std::string("the file-system plug-in is not set up"));
    if (auto allowed = scope->allow_directory(root, true); !allowed) return std::unexpected(allowed.error().message());
    return {};
  };
}

// A generic JSON value: its members in key order.
template <class T>
std::expected<nlohmann::json, rdp::error::RdpError> in_key_order(std::expected<T, rdp::error::RdpError> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return nlohmann::json(*result);
}

// rdp_register_self in two steps: the identity is loaded where the identity work runs (its
// lane); the call to the service goes on as a task of its own, so that it holds up no later
// identity command.
std::expected<answer::Rest<rc::DeviceInfo>, rdp::error::RdpError> register_self_in_two_steps(
    const std::string& device_name, BearerToken token, const AppHandle& app) {
  auto prepared = rc::prepare_registration(app, device_name, token);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return [prepared = std::move(*prepared), token = std::move(token)](const AppHandle& app) {
    return rc::register_prepared(api_base_url(app), prepared, token);
  };
}

// Grouped by the subsystem that owns the bodies; each row reads its arguments in the order
// it lists them. A lookup compares whole names; with 29 names a scan is all it takes.
constexpr std::array<CommandSpec, 29> kCommands{{
    // Application shell. The payload is not looked at: any arguments, or a byte body, give
    // the same answer.
    row<[] { return kf_core::env::get_env_config(); }, answer::Json>("get_env_config", Runs::Sync),

    // Device-factor key: one call at a time on its own lane
    row<[](KeySources& sources) -> std::expected<device_factor::DeviceKeyInfo, device_factor::DeviceFactorError> {
          // The lock is held until the answer (KeySources::begin_call).
          auto call = sources.begin_call();
          if (!call) return std::unexpected(call.error());
          return device_factor::device_factor_public_key(sources.deps(*call->store));
        },
        answer::Json, State<KeySources>>("device_factor_public_key", Runs::DeviceFactorLane),
    row<[](const std::string& nonce, KeySources& sources) -> std::expected<std::string, device_factor::DeviceFactorError> {
          auto call = sources.begin_call();
          if (!call) return std::unexpected(call.error());
          return device_factor::device_factor_sign(sources.deps(*call->store), nonce);
        },
        answer::Json, Text<"nonceB64url">, State<KeySources>>("device_factor_sign", Runs::DeviceFactorLane),

    // Confined workspace file access: one call at a time on the files lane
    row<[](PairedRootState& root, const std::string& rel_path) { return fsc::fs_stat(root, rel_path); },
        answer::Fs, State<PairedRootState>, Text<"relPath">>("fs_stat", Runs::FilesLane),
    row<[](PairedRootState& root, const std::string& rel_path, const fsc::ReadRange& range) {
          return fsc::fs_read_range(root, rel_path, range);
        },
        answer::Fs, State<PairedRootState>, Text<"relPath">, Record<fsc::ReadRange, "range">>("fs_read_range",
                                                                                             Runs::FilesLane),
    row<[](PairedRootState& root, const std::string& rel_path, const fsc::WriteRange& write) {
          return fsc::fs_write_range(root, rel_path, write);
        },
        answer::Fs, State<PairedRootState>, Text<"relPath">, Record<fsc::WriteRange, "write">>("fs_write_range",
                                                                                              Runs::FilesLane),
    row<[](PairedRootState& root, const std::string& rel_path, bool recursive) {
          return fsc::fs_watch(root, rel_path, recursive);
        },
        answer::Fs, State<PairedRootState>, Text<"relPath">, Flag<"recursive">>("fs_watch", Runs::FilesLane),
    row<[](PairedRootState& root, const std::string& rel_path, const fsc::ListOpts& opts) {
          return fsc::fs_list(root, rel_path, opts);
        },
        answer::Fs, State<PairedRootState>, Text<"relPath">, Record<fsc::ListOpts, "opts">>("fs_list", Runs::FilesLane),
    row<[](const AppHandle& app, PairedRootState& root, const fsc::PairingMetadata& metadata) {
          return fsc::bind_paired_root(root, metadata, plugin_fs_scope(app));
        },
        answer::Fs, App, State<PairedRootState>, Record<fsc::PairingMetadata, "metadata">>("bind_paired_root",
                                                                                          Runs::FilesLane),

    // Local agent relay
    row<agent_relay::agent_relay_stop, answer::Null, State<AgentRelayState>>("agent_relay_stop", Runs::Task),
    row<[](AgentRelayState& relay, const std::string& device_id, BearerToken token, const AppHandle& app) {
          return agent_relay::agent_relay_start(relay, device_id, std::move(token), api_base_url(app));
        },
        answer::Null, State<AgentRelayState>, Text<"deviceId">, Record<BearerToken, "authToken">, App>(
        "agent_relay_start", Runs::Task),

    // Remote-desktop control plane (the two that load the device identity on its lane)
    row<[] { return rc::rdp_service_status(); }, answer::Rdp>("rdp_service_status", Runs::Task),
    row<[] { return rc::rdp_service_install(); }, answer::Rdp>("rdp_service_install", Runs::Task),
    row<[] { return rc::rdp_service_uninstall(); }, answer::Rdp>("rdp_service_uninstall", Runs::Task),
    row<[](const std::string& drag_id, const rc::DragManifest& manifest) {
          return rc::rdp_viewer_start_native_drag(drag_id, manifest.files);
        },
        answer::Rdp, Text<"dragId">, Record<rc::DragManifest, "manifest">>("rdp_viewer_start_native_drag", Runs::Task),
    row<[](const std::string& drag_id, const std::string& outcome) {
          return rc::rdp_viewer_end_native_drag(drag_id, outcome);
        },
        answer::Rdp, Text<"dragId">, Text<"outcome">>("rdp_viewer_end_native_drag", Runs::Task),
    row<[](const std::string& session_id, const std::string& hoist_id, std::uint32_t initial_w, std::uint32_t initial_h,
           const std::string& title, const AppHandle& app) {
          return rc::rdp_hoist_create_window(app, session_id, hoist_id, initial_w, initial_h, title);
        },
        answer::Rdp, Text<"sessionId">, Text<"hoistId">, U32<"initialW">, U32<"initialH">, Text<"title">, App>(
        "rdp_hoist_create_window", Runs::Task),
    row<[](const std::string& hoist_id, std::uint32_t w, std::uint32_t h, const AppHandle& app) {
          return rc::rdp_hoist_resize(app, hoist_id, w, h);
        },
        answer::Rdp, Text<"hoistId">, U32<"w">, U32<"h">, App>("rdp_hoist_resize", Runs::Task),
    row<[](const std::string& hoist_id, const AppHandle& app) { return rc::rdp_hoist_destroy_window(app, hoist_id); },
        answer::Rdp, Text<"hoistId">, App>("rdp_hoist_destroy_window", Runs::Task),
    row<[](const AppHandle& app) { return rc::rdp_hoist_close_all(app); }, answer::Json, App>("rdp_hoist_close_all",
                                                                                              Runs::Task),
    row<[] { return rc::rdp_list_capture_sources(); }, answer::Json>("rdp_list_capture_sources", Runs::Task),
    row<[](const AppHandle& app) { return in_key_order(rc::rdp_get_local_identity(app)); }, answer::Rdp, App>(
        "rdp_get_local_identity", Runs::IdentityLane),
    row<[](const BearerToken& token, const std::string& session_id, const std::string& end_reason,
           const AppHandle& app) { return rc::rdp_end_session(app, api_base_url(app), token, session_id, end_reason); },
        answer::Rdp, Record<BearerToken, "authToken">, Text<"sessionId">, Text<"endReason">, App>("rdp_end_session",
                                                                                                  Runs::Task),
    row<[](const BearerToken& token, const rc::StartViewerSessionArgs& start) {
          return rc::rdp_start_viewer_session(token, start);
        },
        answer::Rdp, Record<BearerToken, "authToken">, Record<rc::StartViewerSessionArgs, "args">>(
        "rdp_start_viewer_session", Runs::Task),
    row<[](const BearerToken& token, const rc::StartHostSessionArgs& start) {
          return rc::rdp_start_host_session(token, start);
        },
        answer::Rdp, Record<BearerToken, "authToken">, Record<rc::StartHostSessionArgs, "args">>(
        "rdp_start_host_session", Runs::Task),
    row<[](const BearerToken& token, const std::string& viewer_device_id, const std::string& host_device_id,
           const AppHandle& app) {
          return rc::rdp_untrust_device(api_base_url(app), token, viewer_device_id, host_device_id);
        },
        answer::Rdp, Record<BearerToken, "authToken">, Text<"viewerDeviceId">, Text<"hostDeviceId">, App>(
        "rdp_untrust_device", Runs::Task),
    row<[](const BearerToken& token, const std::string& viewer_device_id, const std::string& host_device_id,
           const std::string& expected_pubkey_hash, const nlohmann::json& permissions, const AppHandle& app) {
          return rc::rdp_trust_device(api_base_url(app), token, viewer_device_id, host_device_id, expected_pubkey_hash,
                                      permissions);
        },
        answer::Rdp, Record<BearerToken, "authToken">, Text<"viewerDeviceId">, Text<"hostDeviceId">,
        Text<"expectedPubkeyHash">, AnyJson<"permissions">, App>("rdp_trust_device", Runs::Task),
    row<[](const BearerToken& token, const AppHandle& app) { return rc::rdp_list_devices(api_base_url(app), token); },
        answer::Rdp, Record<BearerToken, "authToken">, App>("rdp_list_devices", Runs::Task),
    row<register_self_in_two_steps, answer::RdpThenTask, Text<"deviceName">, Record<BearerToken, "authToken">, App>(
        "rdp_register_self", Runs::IdentityLane),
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
      (void)lane->post([spec, call = std::move(call)]() mutable { run_guarded(*spec, call); });
      return true;
    }
  }
  if (spec->runs != Runs::Task && spec->runs != Runs::IdentityLane) {
    // Sync, or a composition without lanes: here and now. (Without lanes the identity's
    // commands run as tasks, as before there was a lane for them.)
    run_guarded(*spec, call);
    return true;
  }
  // The task owns the call from here on; nothing waits for it or cancels it. A pool that is
  // shutting down drops it, and the dropped call answers that it ended without an answer.
  auto app = call.app;
  (void)app.spawn([spec, call = std::move(call)]() mutable { run_guarded(*spec, call); });
  return true;
}

}  // namespace kelpforge_app_lib
