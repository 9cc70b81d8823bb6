#pragma once
// The error of the session package: failures of the API client, the media components and
// the device identity. Commands turn it into the page's error before it leaves them.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelpforge_rdp_audio/api/audio_capture_error.hpp"
#include "kelpforge_rdp_capture/api/capture_error.hpp"
#include "kelpforge_rdp_encoder/api/encode_error.hpp"
#include "kelpforge_rdp_transport/api/transport_error.hpp"

namespace kelpforge_rdp_session::api {

class SessionError {
 public:
  // A failure of the API client that the service did not describe with a code.
  struct Api {
    std::string text;
    bool operator==(const Api&) const = default;
  };
  // The service's own error: its code and message as sent.
  struct ApiCoded {
    std::string code;
    std::string message;
    bool operator==(const ApiCoded&) const = default;
  };
  struct Transport {
    kelpforge_rdp_transport::api::TransportError error;
    bool operator==(const Transport&) const = default;
  };
  struct Capture {
    kelpforge_rdp_capture::api::CaptureError error;
    bool operator==(const Capture&) const = default;
  };
  struct Encode {
    kelpforge_rdp_encoder::api::EncodeError error;
    bool operator==(const Encode&) const = default;
  };
  struct Audio {
    kelpforge_rdp_audio::api::AudioCaptureError error;
    bool operator==(const Audio&) const = default;
  };
  struct Identity {
    std::string text;
    bool operator==(const Identity&) const = default;
  };
  struct NotAuthorized {
    bool operator==(const NotAuthorized&) const = default;
  };
  struct PubkeyMismatch {
    bool operator==(const PubkeyMismatch&) const = default;
  };
  using Variant =
      std::variant<Api, ApiCoded, Transport, Capture, Encode, Audio, Identity, NotAuthorized, PubkeyMismatch>;

  // Implicit from any case, so that `return SessionError::NotAuthorized{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, SessionError>)
  SessionError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const& { return value_; }
  // The case, moved out: for a conversion that keeps the texts.
  Variant&& value() && { return std::move(value_); }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  bool operator==(const SessionError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_session::api
