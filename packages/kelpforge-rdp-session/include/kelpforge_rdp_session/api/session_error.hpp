#pragma once
// The error of the session package: failures of the API client, the media components and
// the device identity. Commands turn it into the page's error before it leaves them.

#include <optional>
#include <string>

#include "kelpforge_rdp_audio/api/audio_capture_error.hpp"
#include "kelpforge_rdp_capture/api/capture_error.hpp"
#include "kelpforge_rdp_encoder/api/encode_error.hpp"
#include "kelpforge_rdp_transport/api/transport_error.hpp"

namespace kelpforge_rdp_session::api {

class SessionError {
 public:
  enum class Kind { Api, ApiCoded, Transport, Capture, Encode, Audio, Identity, NotAuthorized, PubkeyMismatch };

  // A failure of the API client that the service did not describe with a code.
  struct Api {
    static constexpr Kind kind = Kind::Api;
    std::string text;
  };
  // The service's own error: its code and message as sent.
  struct ApiCoded {
    static constexpr Kind kind = Kind::ApiCoded;
    std::string code;
    std::string message;
  };
  struct Transport {
    static constexpr Kind kind = Kind::Transport;
    kelpforge_rdp_transport::api::TransportError error;
  };
  struct Capture {
    static constexpr Kind kind = Kind::Capture;
    kelpforge_rdp_capture::api::CaptureError error;
  };
  struct Encode {
    static constexpr Kind kind = Kind::Encode;
    kelpforge_rdp_encoder::api::EncodeError error;
  };
  struct Audio {
    static constexpr Kind kind = Kind::Audio;
    kelpforge_rdp_audio::api::AudioCaptureError error;
  };
  struct Identity {
    static constexpr Kind kind = Kind::Identity;
    std::string text;
  };
  struct NotAuthorized {
    static constexpr Kind kind = Kind::NotAuthorized;
  };
  struct PubkeyMismatch {
    static constexpr Kind kind = Kind::PubkeyMismatch;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  SessionError(Api v) : kind_(v.kind), text_(std::move(v.text)) {}
  SessionError(ApiCoded v) : kind_(v.kind), text_(std::move(v.message)), code_(std::move(v.code)) {}
  SessionError(Transport v) : kind_(v.kind), transport_(std::move(v.error)) {}
  SessionError(Capture v) : kind_(v.kind), capture_(std::move(v.error)) {}
  SessionError(Encode v) : kind_(v.kind), encode_(std::move(v.error)) {}
  SessionError(Audio v) : kind_(v.kind), audio_(std::move(v.error)) {}
  SessionError(Identity v) : kind_(v.kind), text_(std::move(v.text)) {}
  SessionError(NotAuthorized v) : kind_(v.kind) {}
  SessionError(PubkeyMismatch v) : kind_(v.kind) {}
  // NOLINTEND

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  // The text of Api and Identity, the message of ApiCoded; empty otherwise.
  const std::string& text() const { return text_; }
  // The service's code of ApiCoded; empty otherwise.
  const std::string& code() const { return code_; }
  // The wrapped media error of Transport, Capture, Encode and Audio.
  const std::optional<kelpforge_rdp_transport::api::TransportError>& transport_error() const { return transport_; }
  const std::optional<kelpforge_rdp_capture::api::CaptureError>& capture_error() const { return capture_; }
  const std::optional<kelpforge_rdp_encoder::api::EncodeError>& encode_error() const { return encode_; }
  const std::optional<kelpforge_rdp_audio::api::AudioCaptureError>& audio_error() const { return audio_; }

  // Moves the texts out: (text, code) as text() and code() describe them.
  std::string take_text() && { return std::move(text_); }
  std::string take_code() && { return std::move(code_); }

  std::string message() const;
  bool operator==(const SessionError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::string code_;
  std::optional<kelpforge_rdp_transport::api::TransportError> transport_;
  std::optional<kelpforge_rdp_capture::api::CaptureError> capture_;
  std::optional<kelpforge_rdp_encoder::api::EncodeError> encode_;
  std::optional<kelpforge_rdp_audio::api::AudioCaptureError> audio_;
};

}  // namespace kelpforge_rdp_session::api
