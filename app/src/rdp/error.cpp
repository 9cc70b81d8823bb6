#include "rdp/error.hpp"

#include <array>
#include <utility>

namespace kelpforge_app_lib::rdp::error {
namespace {

using kelpforge_rdp_session::api::SessionError;

// The production API host, named in the network hint whatever the build's stage is.
constexpr std::string_view kNetworkHint =
    "Check your internet connection and retry. If you are on a corporate network, ask IT to allow "
    "api.kelpforge.ai.";

constexpr std::string_view kDefaultApiHint = "Retry. If the problem persists, contact your admin or support.";

constexpr std::string_view kPermissionHint =
    "You do not have the required permission. Ask your admin to grant you rdp.session.authorize.";
constexpr std::string_view kSignInHint = "Your session expired. Sign in again.";
constexpr std::string_view kMalformedRequestHint =
    "The app sent a malformed request. Update Kelpforge to the latest version.";
constexpr std::string_view kOtherOrganizationHint =
    "This host belongs to a different organization. Switch organization and try again.";
constexpr std::string_view kCryptoFloorHint =
    "The negotiated cipher suite is below your org's required floor. Update both host and viewer app to the latest "
    "version.";

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kApiHints = {{
    {"conflict", "Another concurrent request is in progress. Wait a second and retry."},
    {"FORBIDDEN", kPermissionHint},
    {"INSUFFICIENT_PERMISSIONS", kPermissionHint},
    {"NOT_FOUND", "The host is no longer available. Return to the device picker and pick a different host."},
    {"UNAUTHORIZED", kSignInHint},
    {"AUTH_REQUIRED", kSignInHint},
    {"RATE_LIMITED", "Too many attempts. Wait 30 seconds and try again."},
    {"quota_exceeded",
     "Your organization has used its TURN relay quota for the last 24 hours. Retry later or ask your admin to "
     "upgrade."},
    {"REAUTH_REQUIRED", "This action is security-sensitive. Sign out and sign back in, then retry."},
    {"FEATURE_DISABLED",
     "Remote Desktop is disabled for this organization. Ask your admin to re-enable it in Settings \u2192 Features."},
    {"VALIDATION_ERROR", kMalformedRequestHint},
    {"INVALID_ID_FORMAT", kMalformedRequestHint},
    {"TENANT_ACCESS_DENIED", kOtherOrganizationHint},
    {"ORG_MEMBERSHIP_REQUIRED", kOtherOrganizationHint},
    {"crypto_floor_violation", kCryptoFloorHint},
    {"CRYPTO_FLOOR_VIOLATION", kCryptoFloorHint},
}};

}  // namespace

std::string_view api_error_hint(std::string_view code) {
  for (const auto& [entry, hint] : kApiHints)
    if (entry == code) return hint;
  return kDefaultApiHint;
}

RdpError RdpError::from(SessionError&& error) {
  switch (error.kind()) {
    case SessionError::Kind::Api:
      return Network{std::move(error).take_text()};
    case SessionError::Kind::ApiCoded: {
      std::string code = error.code();
      return Api{std::move(code), std::move(error).take_text()};
    }
    case SessionError::Kind::Transport:
      return Session{"transport: " + error.transport_error()->message()};
    case SessionError::Kind::Capture:
      return Session{"capture: " + error.capture_error()->message()};
    case SessionError::Kind::Encode:
      return Session{"encode: " + error.encode_error()->message()};
    case SessionError::Kind::Audio:
      return Session{"audio: " + error.audio_error()->message()};
    case SessionError::Kind::Identity:
      return Crypto{std::move(error).take_text()};
    case SessionError::Kind::NotAuthorized:
      return PermissionDenied{};
    case SessionError::Kind::PubkeyMismatch:
      return PubkeyMismatch{};
  }
  return Session{error.message()};  // unreachable: every kind is handled above
}

std::string RdpError::code() const {
  switch (kind_) {
    case Kind::NotImplemented:
      return "not_implemented";
    case Kind::Network:
      return "network_error";
    case Kind::Api:
      return api_code_;
    case Kind::Crypto:
      return "crypto_error";
    case Kind::NotRegistered:
      return "not_registered";
    case Kind::PubkeyMismatch:
      return "pubkey_mismatch";
    case Kind::PermissionDenied:
      return "permission_denied";
    case Kind::Session:
      return "session_error";
  }
  return "session_error";
}

std::string RdpError::message() const {
  switch (kind_) {
    case Kind::NotImplemented:
      return "not yet implemented: " + text_;
    case Kind::Network:
      return "network error: " + text_;
    case Kind::Api:
      return "api error (" + api_code_ + "): " + text_;
    case Kind::Crypto:
      return "crypto error: " + text_;
    case Kind::NotRegistered:
      return "device not registered";
    case Kind::PubkeyMismatch:
      return "public key mismatch \u2014 TOFU pin failed";
    case Kind::PermissionDenied:
      return "permission denied";
    case Kind::Session:
      return "session error: " + text_;
  }
  return "session error: " + text_;
}

std::string_view RdpError::hint() const {
  switch (kind_) {
    case Kind::NotImplemented:
      return "This feature is not available on your platform or app version. Update Kelpforge to the latest build.";
    case Kind::Network:
      return kNetworkHint;
    case Kind::Api:
      return api_error_hint(api_code_);
    case Kind::Crypto:
      return "Update the Kelpforge app on both host and viewer to the latest version, then retry.";
    case Kind::NotRegistered:
      return "Open Remote Desktop settings and register this device to your organization.";
    case Kind::PubkeyMismatch:
      return "Do NOT connect. Verify the host's new fingerprint out-of-band with the owner before trusting it.";
    case Kind::PermissionDenied:
      return "Grant Kelpforge Screen Recording and Accessibility permission in your OS privacy settings, then "
             "relaunch.";
    case Kind::Session:
      return "Retry. If the problem persists, copy the details below and contact support.";
  }
  return "Retry. If the problem persists, copy the details below and contact support.";
}

nlohmann::json RdpError::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = code();
  out["hint"] = std::string(hint());
  out["message"] = message();
  return out;
}

void to_json(nlohmann::json& out, const RdpError& error) { out = error.to_json(); }

}  // namespace kelpforge_app_lib::rdp::error
