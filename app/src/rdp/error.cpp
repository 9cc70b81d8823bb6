/*
 * Turns session errors into the page's error and renders that error as a code, a message and a
 * hint. RdpError::from visits the session error with FromSession, which settles the case once;
 * after that code, message and hint each visit the stored variant with their own function object
 * and change nothing. Only the Api case needs a lookup, which goes through api_error_hint to the
 * table of service codes. The JSON form is built from those three accessors, so it cannot disagree
 * with them.
 */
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

// Keys are compared with case, which is why the crypto floor code stands here in both spellings.
// The size is written out and must grow with each new row: too small does not compile, while too
// large would leave a row with an empty key and an empty hint, and the empty code would then match
// it instead of getting the default hint.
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

// The page's error for each case of the session error; texts are moved, not copied.
struct FromSession {
  // A service error that came without a code is shown as a network error, so the page gets
  // "network_error" and the connection hint. Only the coded form below keeps its own code and can
  // reach the hint table.
  RdpError operator()(SessionError::Api&& e) const { return RdpError::Network{std::move(e.text)}; }
  RdpError operator()(SessionError::ApiCoded&& e) const {
    return RdpError::Api{std::move(e.code), std::move(e.message)};
  }
  // Transport, capture, encode and audio errors all end as Session and share one code and one
  // hint. The prefix is all that still tells them apart: a transport error reading "timed out" is
  // displayed as "session error: transport: timed out".
  RdpError operator()(SessionError::Transport&& e) const {
    return RdpError::Session{"transport: " + e.error.message()};
  }
  RdpError operator()(SessionError::Capture&& e) const { return RdpError::Session{"capture: " + e.error.message()}; }
  RdpError operator()(SessionError::Encode&& e) const { return RdpError::Session{"encode: " + e.error.message()}; }
  RdpError operator()(SessionError::Audio&& e) const { return RdpError::Session{"audio: " + e.error.message()}; }
  RdpError operator()(SessionError::Identity&& e) const { return RdpError::Crypto{std::move(e.text)}; }
  RdpError operator()(SessionError::NotAuthorized&&) const { return RdpError::PermissionDenied{}; }
  RdpError operator()(SessionError::PubkeyMismatch&&) const { return RdpError::PubkeyMismatch{}; }
};

// One overload for each case and no catch-all, here and in the two visitors below: a case added to
// the variant does not compile until it has a code, a message and a hint.
struct Code {
  std::string operator()(const RdpError::NotImplemented&) const { return "not_implemented"; }
  std::string operator()(const RdpError::Network&) const { return "network_error"; }
  std::string operator()(const RdpError::Api& e) const { return e.code; }
  std::string operator()(const RdpError::Crypto&) const { return "crypto_error"; }
  std::string operator()(const RdpError::NotRegistered&) const { return "not_registered"; }
  std::string operator()(const RdpError::PubkeyMismatch&) const { return "pubkey_mismatch"; }
  std::string operator()(const RdpError::PermissionDenied&) const { return "permission_denied"; }
  std::string operator()(const RdpError::Session&) const { return "session_error"; }
};

// For Api the service's code is repeated inside the text: code "NOT_FOUND" with message "no host"
// gives "api error (NOT_FOUND): no host".
struct Message {
  std::string operator()(const RdpError::NotImplemented& e) const { return "not yet implemented: " + e.text; }
  std::string operator()(const RdpError::Network& e) const { return "network error: " + e.text; }
  std::string operator()(const RdpError::Api& e) const { return "api error (" + e.code + "): " + e.message; }
  std::string operator()(const RdpError::Crypto& e) const { return "crypto error: " + e.text; }
  std::string operator()(const RdpError::NotRegistered&) const { return "device not registered"; }
  std::string operator()(const RdpError::PubkeyMismatch&) const { return "public key mismatch \u2014 TOFU pin failed"; }
  std::string operator()(const RdpError::PermissionDenied&) const { return "permission denied"; }
  std::string operator()(const RdpError::Session& e) const { return "session error: " + e.text; }
};

// The hints are returned as views, so each must point to text with static storage, as the literals
// and the constants above do. A hint put together at run time would dangle once the visitor
// returned.
struct Hint {
  std::string_view operator()(const RdpError::NotImplemented&) const {
    return "This feature is not available on your platform or app version. Update Kelpforge to the latest build.";
  }
  std::string_view operator()(const RdpError::Network&) const { return kNetworkHint; }
  std::string_view operator()(const RdpError::Api& e) const { return api_error_hint(e.code); }
  std::string_view operator()(const RdpError::Crypto&) const {
    return "Update the Kelpforge app on both host and viewer to the latest version, then retry.";
  }
  std::string_view operator()(const RdpError::NotRegistered&) const {
    return "Open Remote Desktop settings and register this device to your organization.";
  }
  std::string_view operator()(const RdpError::PubkeyMismatch&) const {
    return "Do NOT connect. Verify the host's new fingerprint out-of-band with the owner before trusting it.";
  }
  std::string_view operator()(const RdpError::PermissionDenied&) const {
    return "Grant Kelpforge Screen Recording and Accessibility permission in your OS privacy settings, then "
           "relaunch.";
  }
  std::string_view operator()(const RdpError::Session&) const {
    return "Retry. If the problem persists, copy the details below and contact support.";
  }
};

}  // namespace

// A linear search where the first equal key wins. "conflict" finds its row, but "CONFLICT" falls
// through to the default. The result views the table's text and not the argument, so it stays
// valid after the code string is gone.
std::string_view api_error_hint(std::string_view code) {
  for (const auto& [entry, hint] : kApiHints)
    if (entry == code) return hint;
  return kDefaultApiHint;
}

// The error must be passed on as an rvalue: the overloads of FromSession take their cases by
// rvalue reference, and an lvalue would not compile.
RdpError RdpError::from(SessionError&& error) { return std::visit(FromSession{}, std::move(error).value()); }

std::string RdpError::code() const { return std::visit(Code{}, value_); }

std::string RdpError::message() const { return std::visit(Message{}, value_); }

std::string_view RdpError::hint() const { return std::visit(Hint{}, value_); }

nlohmann::json RdpError::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = code();
  // The view is copied into a string, so the JSON value owns its text.
  out["hint"] = std::string(hint());
  out["message"] = message();
  return out;
}

// The JSON library finds this function by argument-dependent lookup, so it must stay in the
// namespace of RdpError for an error to convert to JSON implicitly.
void to_json(nlohmann::json& out, const RdpError& error) { out = error.to_json(); }

}  // namespace kelpforge_app_lib::rdp::error
