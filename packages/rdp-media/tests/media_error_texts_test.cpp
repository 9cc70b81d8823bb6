// The display texts of the media errors and the names of the pixel formats: the session
// error and the page's messages are built from them word for word.

#include <gtest/gtest.h>

#include "kelpforge_rdp_audio/api/audio_capture_error.hpp"
#include "kelpforge_rdp_capture/api/capture_error.hpp"
#include "kelpforge_rdp_capture/api/frame_format.hpp"
#include "kelpforge_rdp_encoder/api/encode_error.hpp"
#include "kelpforge_rdp_transport/api/transport_error.hpp"

namespace {

// One row of a table: the text a call produced beside the text it must equal.
struct Case {
  // Owned, because message() returns a temporary string that a view would outlive.
  std::string got;
  // A view is enough here, as the rows below pass string literals.
  std::string_view want;
};

// Compares the rows in order. EXPECT_EQ does not stop the test, so one run reports each row that
// differs; the failures share one source line, and the two printed texts tell which row is meant.
void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MediaErrorTexts, Transport) {
  using E = kelpforge_rdp_transport::api::TransportError;
  // Cases with a text get a sample one, to show that it follows the prefix unchanged. The two
  // version rows fix the order, local before peer, and cover both ends of the 16-bit range, 65535
  // and 0.
  expect_all({
      {E(E::Closed{}).message(), "transport closed"},
      {E(E::Congested{}).message(), "channel congested"},
      {E(E::NotConnected{}).message(), "not connected"},
      {E(E::Signaling{"offer rejected"}).message(), "signaling error: offer rejected"},
      {E(E::IceFailed{}).message(), "ICE failed"},
      {E(E::PqHandshake{"bad share"}).message(), "PQ handshake failed: bad share"},
      {E(E::CryptoFloorViolation{}).message(), "crypto-floor violation"},
      {E(E::CryptoProtocolViolation{"nonce reuse"}).message(), "crypto protocol violation: nonce reuse"},
      {E(E::VersionMismatch{3, 4}).message(), "protocol version mismatch (local 3, peer 4)"},
      {E(E::VersionMismatch{65535, 0}).message(), "protocol version mismatch (local 65535, peer 0)"},
      {E(E::Platform{"socket"}).message(), "platform error: socket"},
  });
}

TEST(MediaErrorTexts, Capture) {
  using E = kelpforge_rdp_capture::api::CaptureError;
  // The Platform row passes an empty text, which pins down that the prefix keeps its colon and
  // trailing space when nothing follows.
  expect_all({
      {E(E::Unavailable{}).message(), "platform capture unavailable on this OS"},
      {E(E::NotStarted{}).message(), "capture not started"},
      {E(E::InvalidScope{"window 7"}).message(), "requested capture scope is not valid: window 7"},
      {E(E::PermissionDenied{"tcc"}).message(), "permission denied (Screen Recording / Accessibility / etc.): tcc"},
      {E(E::Timeout{}).message(), "timed out waiting for frame"},
      {E(E::Unsupported{"cursor"}).message(), "operation unsupported on this platform: cursor"},
      {E(E::Platform{""}).message(), "platform error: "},
  });
}

TEST(MediaErrorTexts, EncoderNamesThePixelFormat) {
  using E = kelpforge_rdp_encoder::api::EncodeError;
  using kelpforge_rdp_capture::api::FrameFormat;
  // One row for each pixel format, so the names from to_string() are checked here too, through the
  // message that contains them.
  expect_all({
      {E(E::NotInitialized{}).message(), "encoder not initialized"},
      {E(E::UnsupportedCodec{}).message(), "unsupported codec on this platform"},
      {E(E::UnsupportedFormat{FrameFormat::Bgra8}).message(), "unsupported pixel format: Bgra8"},
      {E(E::UnsupportedFormat{FrameFormat::Nv12}).message(), "unsupported pixel format: Nv12"},
      {E(E::UnsupportedFormat{FrameFormat::P010}).message(), "unsupported pixel format: P010"},
      {E(E::UnsupportedFormat{FrameFormat::Rgba8}).message(), "unsupported pixel format: Rgba8"},
      {E(E::ReconfigureRejected{"bitrate"}).message(), "encoder rejected reconfigure: bitrate"},
      {E(E::MalformedFrame{"stride"}).message(), "input frame is malformed: stride"},
      {E(E::Platform{"vt"}).message(), "platform error: vt"},
  });
}

TEST(MediaErrorTexts, Audio) {
  using E = kelpforge_rdp_audio::api::AudioCaptureError;
  // Some texts differ from those of the screen capture error for a case of the same name:
  // NotStarted is "not started" here and "capture not started" there, so the two tables cannot be
  // shared.
  expect_all({
      {E(E::NoDevice{}).message(), "no loopback / monitor device available"},
      {E(E::PermissionDenied{}).message(), "permission denied"},
      {E(E::NotStarted{}).message(), "not started"},
      {E(E::Timeout{}).message(), "timed out waiting for audio frame"},
      {E(E::Platform{"core audio"}).message(), "platform error: core audio"},
  });
}

TEST(FrameFormat, IsOneByteInDeclaredOrder) {
  using kelpforge_rdp_capture::api::FrameFormat;
  // Checked at compile time: a wider underlying type stops the build of this test.
  static_assert(sizeof(FrameFormat) == 1);
  // The enum gives no explicit numbers, so they follow the declaration order from 0. A format
  // inserted before Rgba8 would shift those after it and fail here; one added at the end would
  // not. The cast is needed because a scoped enum does not convert to int by itself.
  EXPECT_EQ(static_cast<int>(FrameFormat::Bgra8), 0);
  EXPECT_EQ(static_cast<int>(FrameFormat::Nv12), 1);
  EXPECT_EQ(static_cast<int>(FrameFormat::P010), 2);
  EXPECT_EQ(static_cast<int>(FrameFormat::Rgba8), 3);
}

}  // namespace
