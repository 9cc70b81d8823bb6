// The agent-relay commands. The relay itself is not part of this build yet: start checks its
// arguments and answers that it is not available; stop has no relay to stop and answers null.

#include <fmt/format.h>

#include "agent_relay/state.hpp"
#include "kf_core/token.hpp"
#include "lib/args.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

void agent_relay_stop(kf_webview::Invoke& call) {
  auto state = call.app.state<agent_relay::AgentRelayState>();
  if (!state) return call.responder.reject_text(missing_state_text(call.command()));
  call.responder.resolve_null();
}

void agent_relay_start(kf_webview::Invoke& call) {
  auto state = call.app.state<agent_relay::AgentRelayState>();
  if (!state) return call.responder.reject_text(missing_state_text(call.command()));
  auto device_id = args::read_string(call, "deviceId");
  if (!device_id) return call.responder.reject_text(device_id.error());
  auto token_value = args::member(call, "authToken");
  if (!token_value) return call.responder.reject_text(token_value.error());
  auto token = kf_core::token::BearerToken::from_json(**token_value);
  if (!token) return call.responder.reject_text(args::invalid_args_text("authToken", call.command(), token.error()));
  call.responder.reject_text(fmt::format("{} is not available yet", call.command()));
}

}  // namespace kelpforge_app_lib::commands
