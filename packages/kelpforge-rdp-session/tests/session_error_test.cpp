/*
 * Checks the error type that gathers the failures of a session in one variant. One test compares
 * the display text of its alternatives, where a fixed prefix is followed by the payload's own
 * text, and the other reads the payloads back out through value() and is.
 */
#include "kelpforge_rdp_session/api/session_error.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace kelpforge_rdp_session::api {
namespace {

using kelpforge_rdp_audio::api::AudioCaptureError;
using kelpforge_rdp_capture::api::CaptureError;
using kelpforge_rdp_capture::api::FrameFormat;
using kelpforge_rdp_encoder::api::EncodeError;
using kelpforge_rdp_transport::api::TransportError;

TEST(SessionError, DisplayTextsWrapThePayloadsText) {
  // The nested errors supply the part after the prefix, so a change to their wording shows up here
  // too. An ApiCoded with two empty strings still prints its parentheses, colon and trailing
  // space, and an Identity text with a colon of its own is passed on unchanged.
  const std::vector<std::pair<SessionError, std::string_view>> cases = {
      {SessionError(SessionError::Api{"timed out"}), "api error: timed out"},
      {SessionError(SessionError::ApiCoded{"NOT_FOUND", "no such device"}), "api error (NOT_FOUND): no such device"},
      {SessionError(SessionError::ApiCoded{"", ""}), "api error (): "},
      {SessionError(SessionError::Transport{TransportError::VersionMismatch{3, 4}}),
       "transport error: protocol version mismatch (local 3, peer 4)"},
      {SessionError(SessionError::Capture{CaptureError::Timeout{}}), "capture error: timed out waiting for frame"},
      {SessionError(SessionError::Encode{EncodeError::UnsupportedFormat{FrameFormat::P010}}),
       "encode error: unsupported pixel format: P010"},
      {SessionError(SessionError::Audio{AudioCaptureError::NoDevice{}}),
       "audio error: no loopback / monitor device available"},
      {SessionError(SessionError::Identity{"hash: serialization failure"}),
       "identity error: hash: serialization failure"},
      {SessionError(SessionError::NotAuthorized{}), "not authorized"},
      {SessionError(SessionError::PubkeyMismatch{}), "pubkey mismatch (TOFU)"},
  };
  // EXPECT lets the loop go on, so one run shows each text that differs.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(SessionError, KeepsThePayloads) {
  const SessionError coded(SessionError::ApiCoded{"RATE_LIMITED", "slow down"});
  // get_if gives a null pointer for a different alternative, hence the ASSERT before the fields
  // are read.
  const auto* service = std::get_if<SessionError::ApiCoded>(&coded.value());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->code, "RATE_LIMITED");
  EXPECT_EQ(service->message, "slow down");
  const SessionError transport(SessionError::Transport{TransportError::Closed{}});
  const auto* media = std::get_if<SessionError::Transport>(&transport.value());
  ASSERT_NE(media, nullptr);
  // The inner error keeps its own type, so a caller can still tell Closed from other transport
  // errors.
  EXPECT_TRUE(media->error.is<TransportError::Closed>());
  EXPECT_FALSE(transport.is<SessionError::Capture>());
}

}  // namespace
}  // namespace kelpforge_rdp_session::api
