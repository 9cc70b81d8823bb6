/*
 * Ends sessions, and answers the start and listing commands with fixed results. The page's
 * overload of rdp_end_session builds the report function from the API base, the next one fetches
 * the registry from the application's state, and end_session does the work: check, clean, end
 * locally, report.
 */
#include "rdp/session_commands.hpp"

#include "rdp/checks.hpp"
#include "rdp/sanitize_title.hpp"
#include "rdp/session_end_report.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

// Whole message of the viewer start and first part of the host start, so an edit here changes both
// errors.
constexpr std::string_view kViewerTransportText =
    "rdp transport not yet available \u2014 waiting on kelpforge-rdp-transport QUIC UDP loop (M2 follow-up).";
constexpr std::string_view kHostTransportSuffix = " All other RDP commands work.";

}  // namespace

std::expected<void, RdpError> end_session(SessionRegistry* registry, const kf_core::token::BearerToken& token,
                                          std::string_view session_id, std::string_view end_reason,
                                          const SessionEndReport& report) {
  // All three checks come before any effect: a refused argument leaves the registry as it was and
  // sends no report.
  if (auto ok = check_max_len("auth_token", token.expose(), kMaxAuthTokenLength); !ok) return ok;
  if (auto ok = check_id("session_id", session_id, IdForm::Plain); !ok) return ok;
  if (auto ok = check_max_len("end_reason", end_reason, kMaxEndReasonLength); !ok) return ok;
  // The byte cap above applies to the raw text; the handle and the platform both get this cleaned
  // one.
  const std::string reason = sanitize_title(end_reason, kMaxEndReasonChars);

  // The local end is not undone when the report fails. A repeated call then finds no handle and
  // only reports again.
  if (registry) {
    // Ended outside the registry lock, then destroyed.
    if (auto handle = registry->remove(session_id)) handle->end(reason);
  }

  auto reported = report(token, session_id, reason);
  if (!reported) return std::unexpected(RdpError::from(std::move(reported.error())));
  return {};
}

std::expected<void, RdpError> rdp_end_session(const kf_webview::AppHandle& app, const kf_core::token::BearerToken& token,
                                              std::string_view session_id, std::string_view end_reason,
                                              const SessionEndReport& report) {
  // An invalid app handle gives a null registry, which skips the local step but still reports.
  const auto registry = app.valid() ? app.state<SessionRegistry>() : nullptr;
  return end_session(registry.get(), token, session_id, end_reason, report);
}

std::expected<void, RdpError> rdp_end_session(const kf_webview::AppHandle& app, std::string_view api_base,
                                              const kf_core::token::BearerToken& token, std::string_view session_id,
                                              std::string_view end_reason) {
  return rdp_end_session(app, token, session_id, end_reason, api_session_end_report(std::string(api_base)));
}

std::expected<void, RdpError> rdp_start_host_session(const kf_core::token::BearerToken&, const StartHostSessionArgs&) {
  return std::unexpected(RdpError::Session{std::string(kViewerTransportText) + std::string(kHostTransportSuffix)});
}

std::expected<void, RdpError> rdp_start_viewer_session(const kf_core::token::BearerToken&, const StartViewerSessionArgs&) {
  return std::unexpected(RdpError::Session{std::string(kViewerTransportText)});
}

std::vector<CaptureSource> rdp_list_capture_sources() { return {}; }

}  // namespace kelpforge_app_lib::rdp::commands
