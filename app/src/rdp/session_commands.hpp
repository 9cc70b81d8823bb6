#pragma once
// The session commands: ending a session (locally when its handle is registered, and always
// at the platform), the two session starts, which fail with a fixed text while the media
// transport is not part of the application, and the capture-source list, which is empty.

#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kf_webview/app_handle.hpp"
#include "kf_core/token.hpp"
#include "rdp/error.hpp"
#include "rdp/session_args.hpp"
#include "rdp/session_registry.hpp"

namespace kelpforge_app_lib::rdp::commands {

using error::RdpError;

// Reports the end of a session to the platform's API service (DELETE
// "/v1/rdp/sessions/{id}" with {"end_reason"}), through a client built for this token alone.
using SessionEndReport = std::function<std::expected<void, kelpforge_rdp_session::api::SessionError>(
    const kf_core::token::BearerToken& token, std::string_view session_id, std::string_view end_reason)>;

// Cap of rdp_end_session's end reason, in bytes.
inline constexpr std::size_t kMaxEndReasonLength = 1024;
// Characters of the end reason that reach the service.
inline constexpr std::size_t kMaxEndReasonChars = 256;

// Checks the token, the session id and the end reason, cleans the reason, ends the
// registered session (if any) and then, in every case, reports the end to the platform.
// registry may be null (not registered): the local step is skipped.
std::expected<void, RdpError> end_session(SessionRegistry* registry, const kf_core::token::BearerToken& token,
                                          std::string_view session_id, std::string_view end_reason,
                                          const SessionEndReport& report);

// rdp_end_session: end_session with the SessionRegistry of the application's shared state.
std::expected<void, RdpError> rdp_end_session(const kf_webview::AppHandle& app, const kf_core::token::BearerToken& token,
                                              std::string_view session_id, std::string_view end_reason,
                                              const SessionEndReport& report);

// rdp_end_session as the page reaches it: the report goes through the remote-desktop API
// client, to api_base (api_session_end_report).
std::expected<void, RdpError> rdp_end_session(const kf_webview::AppHandle& app, std::string_view api_base,
                                              const kf_core::token::BearerToken& token, std::string_view session_id,
                                              std::string_view end_reason);

// Always fails with the fixed "transport not yet available" texts; nothing is checked, sent
// or registered.
std::expected<void, RdpError> rdp_start_host_session(const kf_core::token::BearerToken& token,
                                                     const StartHostSessionArgs& args);
std::expected<void, RdpError> rdp_start_viewer_session(const kf_core::token::BearerToken& token,
                                                       const StartViewerSessionArgs& args);

// No capture exists in this version: always [].
std::vector<CaptureSource> rdp_list_capture_sources();

}  // namespace kelpforge_app_lib::rdp::commands
