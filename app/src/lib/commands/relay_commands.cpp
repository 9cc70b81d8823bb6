// The agent-relay commands: arguments read in the command table's order, then the relay's
// own bodies, which answer null or their error.

#include "agent_relay/commands.hpp"
#include "agent_relay/state.hpp"
#include "kf_core/token.hpp"
#include "kf_webview/command_args.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/run_options.hpp"

namespace kelpforge_app_lib::commands {

namespace args = kf_webview::args;

// Each handler answers its call once: a failed step rejects with that step's text and returns, and
// null goes back only when the relay call has succeeded. The relay state is looked up first, so a
// missing state is reported before any argument is read. The start handler then reads the device
// id and after it the token, so when both are bad the page hears about the device id.
void agent_relay_stop(kf_webview::Invoke& call) {
  auto state = call.app.state<agent_relay::AgentRelayState>();
  if (!state) return call.responder.reject_text(missing_state_text(call.command()));
  auto stopped = agent_relay::agent_relay_stop(*state);
  if (!stopped) return call.responder.reject_text(stopped.error().message());
  call.responder.resolve_null();
}

void agent_relay_start(kf_webview::Invoke& call) {
  auto state = call.app.state<agent_relay::AgentRelayState>();
  if (!state) return call.responder.reject_text(missing_state_text(call.command()));
  auto device_id = args::read_string(call, "deviceId");
  if (!device_id) return call.responder.reject_text(device_id.error());
  auto token_value = args::required_member(call, "authToken");
  if (!token_value) return call.responder.reject_text(token_value.error());
  auto token = kf_core::token::BearerToken::from_json(**token_value);
  if (!token) return call.responder.reject_text(args::invalid_args_text("authToken", call.command(), token.error()));
  // The token is given up to the relay in this call, so nothing below may read it.
  auto started = agent_relay::agent_relay_start(*state, *device_id, std::move(*token), api_base_url(call.app));
  if (!started) return call.responder.reject_text(started.error().message());
  call.responder.resolve_null();
}

}  // namespace kelpforge_app_lib::commands
