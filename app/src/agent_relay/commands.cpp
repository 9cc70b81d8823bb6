/*
 * Starts, replaces and stops the single relay that the shared state holds. A start checks its
 * input first, then keeps the state locked from the comparison with the running relay until the
 * new one is stored, so two starts cannot both launch a thread. Neither command waits for an old
 * thread to end.
 */
#include "agent_relay/commands.hpp"

#include "kf_core/util/unicode.hpp"

namespace kelpforge_app_lib::agent_relay {

std::expected<void, RelayError> agent_relay_start(AgentRelayState& state, std::string_view device_id,
                                                  kf_core::token::BearerToken auth_token, std::string_view api_base) {
  const std::string_view trimmed = kf_core::util::trim_white_space(device_id);
  if (trimmed.empty() || trimmed.size() > kMaxDeviceIdBytes) return std::unexpected(RelayError::InvalidDeviceId{});
  if (!auth_token.has_valid_length() || auth_token.has_control_characters()) return std::unexpected(RelayError::InvalidAuthToken{});
  // Taken before the token is moved into the options; the handler keeps only this digest for later
  // comparisons.
  const auto digest = auth_token.sha256();

  auto guard = state.lock();
  if (!guard) return std::unexpected(RelayError::StatePoisoned{});
  auto& handler = guard->handler();

  // A finished thread fails this test, so the same device and token start a new relay. api_base is
  // not compared.
  if (handler && handler->device_id == trimmed && !handler->join_handle.is_finished() &&
      handler->token_sha256 == digest) {
    return {};
  }

  // A job the old relay runs is ended with a final frame that says why.
  const auto reason = !handler || handler->device_id == trimmed ? kf_core::assistant::kNewTokenReason
                                                                : kf_core::assistant::kOtherDeviceReason;
  // Empties the slot as well: if the thread then fails to start, no relay is left.
  AgentRelayState::signal_stop_locked(handler, reason);
  // Each relay gets its own signal, since the old one has already been told to stop.
  auto stop = std::make_shared<kf_core::assistant::StopSignal>();
  kf_core::assistant::serve_impl::ServeOptions options{std::string(api_base), std::move(auth_token), std::string(trimmed),
                                                       true, state.tools(), state.endings()};
  auto thread = RelayThread::start(std::move(options), stop);
  if (!thread) return std::unexpected(thread.error());
  handler.emplace(RunningHandler{std::string(trimmed), std::move(stop), std::move(*thread), digest});
  return {};
}

std::expected<void, RelayError> agent_relay_stop(AgentRelayState& state) {
  auto guard = state.lock();
  if (!guard) return std::unexpected(RelayError::StatePoisoned{});
  AgentRelayState::signal_stop_locked(guard->handler());
  return {};
}

}  // namespace kelpforge_app_lib::agent_relay
