#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_rdp_session::api {

std::string SessionError::message() const {
  switch (kind_) {
    case Kind::Api:
      return "api error: " + text_;
    case Kind::ApiCoded:
      return "api error (" + code_ + "): " + text_;
    case Kind::Transport:
      return "transport error: " + transport_->message();
    case Kind::Capture:
      return "capture error: " + capture_->message();
    case Kind::Encode:
      return "encode error: " + encode_->message();
    case Kind::Audio:
      return "audio error: " + audio_->message();
    case Kind::Identity:
      return "identity error: " + text_;
    case Kind::NotAuthorized:
      return "not authorized";
    case Kind::PubkeyMismatch:
      return "pubkey mismatch (TOFU)";
  }
  return "api error: " + text_;  // unreachable: every kind is handled above
}

}  // namespace kelpforge_rdp_session::api
