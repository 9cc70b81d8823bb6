/*
 * Fixes the exact code, message and hint that the page receives for an RdpError. Errors reach the
 * checks by two routes: built directly as a variant, or converted from a SessionError through
 * RdpError::from. Most then pass through expect_page_error, which reads the JSON form, while the
 * conversion table reads the accessors. The hint lookup for service codes is tested alone and
 * again as part of complete errors. Comparisons are exact, so a change of wording in the library
 * needs the same change here.
 */
#include "rdp/error.hpp"

#include <gtest/gtest.h>

namespace kelpforge_app_lib::rdp::error {
namespace {

using kelpforge_rdp_audio::api::AudioCaptureError;
using kelpforge_rdp_capture::api::CaptureError;
using kelpforge_rdp_capture::api::FrameFormat;
using kelpforge_rdp_encoder::api::EncodeError;
using kelpforge_rdp_session::api::SessionError;
using kelpforge_rdp_transport::api::TransportError;

// Must match the fallback text of api_error_hint exactly. The hint of RdpError::Session starts the
// same way but ends differently, so this constant can't stand in for it.
constexpr std::string_view kDefaultHint = "Retry. If the problem persists, contact your admin or support.";

// The page's object: exactly the three string members.
void expect_page_error(const RdpError& error, std::string_view code, std::string_view message, std::string_view hint) {
  // Goes through the JSON conversion instead of the accessors, so a renamed or dropped key fails
  // even when code(), message() and hint() are right.
  const nlohmann::json json = error;
  // A failed ASSERT leaves only this helper, so the caller goes on to its next error.
  ASSERT_TRUE(json.is_object());
  // Together with the three contains checks below, a size of three rules out an extra member.
  EXPECT_EQ(json.size(), 3u);
  // Checked before the reads below: operator[] on a const json needs the key to exist, and
  // get<std::string>() throws on another type.
  ASSERT_TRUE(json.contains("code") && json["code"].is_string());
  ASSERT_TRUE(json.contains("message") && json["message"].is_string());
  ASSERT_TRUE(json.contains("hint") && json["hint"].is_string());
  EXPECT_EQ(json["code"].get<std::string>(), code);
  EXPECT_EQ(json["message"].get<std::string>(), message);
  EXPECT_EQ(json["hint"].get<std::string>(), hint);
}

// Variants that carry text put it after a fixed prefix, as "timed out" becomes "network error:
// timed out". Those without a payload have a fixed message.
TEST(RdpError, EveryVariantsCodeMessageAndHint) {
  expect_page_error(RdpError::NotImplemented{"screen capture"}, "not_implemented",
                    "not yet implemented: screen capture",
                    "This feature is not available on your platform or app version. Update Kelpforge to the latest "
                    "build.");
  expect_page_error(RdpError::Network{"timed out"}, "network_error", "network error: timed out",
                    "Check your internet connection and retry. If you are on a corporate network, ask IT to allow "
                    "api.kelpforge.ai.");
  // The code here is the variant's first argument, not a fixed name, and it also selects the hint.
  expect_page_error(RdpError::Api{"RATE_LIMITED", "slow down"}, "RATE_LIMITED", "api error (RATE_LIMITED): slow down",
                    "Too many attempts. Wait 30 seconds and try again.");
  expect_page_error(RdpError::Crypto{"bad key"}, "crypto_error", "crypto error: bad key",
                    "Update the Kelpforge app on both host and viewer to the latest version, then retry.");
  expect_page_error(RdpError::NotRegistered{}, "not_registered", "device not registered",
                    "Open Remote Desktop settings and register this device to your organization.");
  // The escapes are the UTF-8 bytes of a dash. A hex escape takes every hex digit that follows, so
  // the space after it also ends the escape.
  expect_page_error(RdpError::PubkeyMismatch{}, "pubkey_mismatch", "public key mismatch \xE2\x80\x94 TOFU pin failed",
                    "Do NOT connect. Verify the host's new fingerprint out-of-band with the owner before trusting it.");
  expect_page_error(RdpError::PermissionDenied{}, "permission_denied", "permission denied",
                    "Grant Kelpforge Screen Recording and Accessibility permission in your OS privacy settings, then "
                    "relaunch.");
  // The lengths are only text here: the variant passes its detail on unchanged and no limit is
  // tested.
  expect_page_error(RdpError::Session{"authToken exceeds max length (8193 > 8192)"}, "session_error",
                    "session error: authToken exceeds max length (8193 > 8192)",
                    "Retry. If the problem persists, copy the details below and contact support.");
}

// Compares the serialised text, so order counts: hint comes before message, unlike the argument
// order of expect_page_error. An object that kept insertion order would pass only if it were
// filled in this order.
TEST(RdpError, JsonMembersAreInAscendingKeyOrder) {
  EXPECT_EQ(RdpError(RdpError::NotRegistered{}).to_json().dump(),
            R"({"code":"not_registered","hint":"Open Remote Desktop settings and register this device to your organization.","message":"device not registered"})");
}

TEST(ApiErrorHint, ExactTable) {
  // Spelling is part of each entry: conflict and quota_exceeded are lower case, most others upper
  // case, and the cipher floor code is listed in both. Codes with the same remedy repeat the same
  // hint, as UNAUTHORIZED and AUTH_REQUIRED do.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"conflict", "Another concurrent request is in progress. Wait a second and retry."},
      {"FORBIDDEN", "You do not have the required permission. Ask your admin to grant you rdp.session.authorize."},
      {"INSUFFICIENT_PERMISSIONS",
       "You do not have the required permission. Ask your admin to grant you rdp.session.authorize."},
      {"NOT_FOUND", "The host is no longer available. Return to the device picker and pick a different host."},
      {"UNAUTHORIZED", "Your session expired. Sign in again."},
      {"AUTH_REQUIRED", "Your session expired. Sign in again."},
      {"RATE_LIMITED", "Too many attempts. Wait 30 seconds and try again."},
      {"quota_exceeded",
       "Your organization has used its TURN relay quota for the last 24 hours. Retry later or ask your admin to "
       "upgrade."},
      {"REAUTH_REQUIRED", "This action is security-sensitive. Sign out and sign back in, then retry."},
      {"FEATURE_DISABLED",
       "Remote Desktop is disabled for this organization. Ask your admin to re-enable it in Settings \xE2\x86\x92 "
       "Features."},
      {"VALIDATION_ERROR", "The app sent a malformed request. Update Kelpforge to the latest version."},
      {"INVALID_ID_FORMAT", "The app sent a malformed request. Update Kelpforge to the latest version."},
      {"TENANT_ACCESS_DENIED", "This host belongs to a different organization. Switch organization and try again."},
      {"ORG_MEMBERSHIP_REQUIRED",
       "This host belongs to a different organization. Switch organization and try again."},
      {"crypto_floor_violation",
       "The negotiated cipher suite is below your org's required floor. Update both host and viewer app to the "
       "latest version."},
      {"CRYPTO_FLOOR_VIOLATION",
       "The negotiated cipher suite is below your org's required floor. Update both host and viewer app to the "
       "latest version."},
  };
  // EXPECT keeps the loop going, so one run reports each wrong row, labelled with its code.
  for (const auto& [code, hint] : cases) EXPECT_EQ(api_error_hint(code), hint) << code;
}

// Whole-code, case-sensitive matching: any other spelling gets the default.
TEST(ApiErrorHint, OtherSpellingsGetTheDefault) {
  // Near misses of listed codes: changed case, a space or newline at either end, and a shorter and
  // a longer form of RATE_LIMITED. They fail if the lookup ever trims, folds case or matches
  // prefixes. The quotes in the failure text make stray spaces visible.
  for (std::string_view code :
       {"", "Conflict", "CONFLICT", "forbidden", " FORBIDDEN", "FORBIDDEN ", "NOT_FOUND\n", "not_found", "QUOTA_EXCEEDED",
        "Crypto_Floor_Violation", "RATE", "RATE_LIMITED_X", "rate_limited", "internal_error"})
    EXPECT_EQ(api_error_hint(code), kDefaultHint) << '"' << code << '"';
}

TEST(RdpError, ServiceErrorReachesThePageWithItsCodeAsSent) {
  expect_page_error(RdpError::from(SessionError::ApiCoded{"NOT_FOUND", "device 42 is gone"}), "NOT_FOUND",
                    "api error (NOT_FOUND): device 42 is gone",
                    "The host is no longer available. Return to the device picker and pick a different host.");
  // The leading space survives in both code and message, and because of it the hint is the default
  // and not the permission one.
  expect_page_error(RdpError::from(SessionError::ApiCoded{" FORBIDDEN", "m"}), " FORBIDDEN", "api error ( FORBIDDEN): m",
                    kDefaultHint);
  // An empty code is passed on as it is, not replaced by a general one such as session_error, and
  // leaves empty parentheses in the message.
  expect_page_error(RdpError::from(SessionError::ApiCoded{"", "boom"}), "", "api error (): boom", kDefaultHint);
}

// Shows which RdpError each SessionError turns into. An Api error without a code counts as a
// network error, while ApiCoded keeps its own code. Transport, capture, encode and audio errors
// all become session_error, with the failing part named in the message.
TEST(RdpError, ConversionFromSessionError) {
  struct Case {
    SessionError from;
    std::string_view code;
    std::string_view message;
  };
  // A capture PermissionDenied stays a session_error, although NotAuthorized becomes
  // permission_denied, so the two give the page different hints.
  const Case cases[] = {
      {SessionError::Api{"request timed out"}, "network_error", "network error: request timed out"},
      {SessionError::ApiCoded{"conflict", "busy"}, "conflict", "api error (conflict): busy"},
      {SessionError::Transport{TransportError::VersionMismatch{3, 4}}, "session_error",
       "session error: transport: protocol version mismatch (local 3, peer 4)"},
      {SessionError::Capture{CaptureError::PermissionDenied{"tcc"}}, "session_error",
       "session error: capture: permission denied (Screen Recording / Accessibility / etc.): tcc"},
      {SessionError::Encode{EncodeError::UnsupportedFormat{FrameFormat::P010}}, "session_error",
       "session error: encode: unsupported pixel format: P010"},
      {SessionError::Audio{AudioCaptureError::Timeout{}}, "session_error",
       "session error: audio: timed out waiting for audio frame"},
      {SessionError::Identity{"hash: serialization failure"}, "crypto_error",
       "crypto error: hash: serialization failure"},
      {SessionError::NotAuthorized{}, "permission_denied", "permission denied"},
      {SessionError::PubkeyMismatch{}, "pubkey_mismatch", "public key mismatch \xE2\x80\x94 TOFU pin failed"},
  };
  for (const auto& c : cases) {
    // The row is const, so a copy is made to have something that can be moved into from().
    SessionError copy = c.from;
    const RdpError error = RdpError::from(std::move(copy));
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
  }
  // Not authorised: the screen-recording hint.
  EXPECT_EQ(RdpError::from(SessionError::NotAuthorized{}).hint(),
            "Grant Kelpforge Screen Recording and Accessibility permission in your OS privacy settings, then "
            "relaunch.");
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::error
