// The remote-desktop device commands: each task reads its arguments in the order of the
// command table, runs its body from rdp/device_commands and answers the page with the result
// or the RdpError object.

#include <utility>

#include "kf_webview/command_args.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/commands/rdp_answer.hpp"
#include "rdp/bearer.hpp"
#include "rdp/device_commands.hpp"

namespace kelpforge_app_lib::commands {

namespace args = kf_webview::args;

namespace {
namespace rc = rdp::commands;
using rdp::bearer::BearerToken;
}  // namespace

void rdp_get_local_identity(kf_webview::Invoke& call) {
  auto view = rc::rdp_get_local_identity(call.app);
  if (!view) return call.responder.reject(view.error().to_json());
  // A generic JSON value: its members in key order.
  call.responder.resolve(nlohmann::json(*view));
}

void rdp_untrust_device(kf_webview::Invoke& call) {
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  auto viewer_device_id = args::read_string(call, "viewerDeviceId");
  if (!viewer_device_id) return call.responder.reject_text(viewer_device_id.error());
  auto host_device_id = args::read_string(call, "hostDeviceId");
  if (!host_device_id) return call.responder.reject_text(host_device_id.error());
  answer_rdp(call, rc::rdp_untrust_device(call.app, *token, *viewer_device_id, *host_device_id));
}

void rdp_trust_device(kf_webview::Invoke& call) {
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  auto viewer_device_id = args::read_string(call, "viewerDeviceId");
  if (!viewer_device_id) return call.responder.reject_text(viewer_device_id.error());
  auto host_device_id = args::read_string(call, "hostDeviceId");
  if (!host_device_id) return call.responder.reject_text(host_device_id.error());
  auto expected_pubkey_hash = args::read_string(call, "expectedPubkeyHash");
  if (!expected_pubkey_hash) return call.responder.reject_text(expected_pubkey_hash.error());
  auto permissions = args::read_value(call, "permissions");
  if (!permissions) return call.responder.reject_text(permissions.error());
  answer_rdp(call, rc::rdp_trust_device(call.app, *token, *viewer_device_id, *host_device_id, *expected_pubkey_hash,
                                        *permissions));
}

void rdp_list_devices(kf_webview::Invoke& call) {
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  answer_rdp(call, rc::rdp_list_devices(call.app, *token));
}

void rdp_register_self(kf_webview::Invoke& call) {
  auto device_name = args::read_string(call, "deviceName");
  if (!device_name) return call.responder.reject_text(device_name.error());
  auto token = args::read_record<BearerToken>(call, "authToken");
  if (!token) return call.responder.reject_text(token.error());
  // This body runs where the identity work runs (the identity lane); the call to the service
  // goes on as a task of its own, so that it holds up no later identity command.
  auto prepared = rc::prepare_registration(call.app, *device_name, *token);
  if (!prepared) return call.responder.reject(prepared.error().to_json());
  // The task owns the call from here on, as every task of the dispatcher does.
  auto app = call.app;
  app.spawn([call = std::move(call), prepared = std::move(*prepared), token = std::move(*token)]() mutable {
    answer_rdp(call, rc::register_prepared(call.app, prepared, token));
  });
}

}  // namespace kelpforge_app_lib::commands
