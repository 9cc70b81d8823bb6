#pragma once
// The one error of the remote-desktop commands. It reaches the page as
// {"code", "hint", "message"}: a machine-readable code, the display text and a fixed hint
// that tells the user what to do.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_app_lib::rdp::error {

class RdpError {
 public:
  enum class Kind { NotImplemented, Network, Api, Crypto, NotRegistered, PubkeyMismatch, PermissionDenied, Session };

  struct NotImplemented {
    static constexpr Kind kind = Kind::NotImplemented;
    std::string text;  // a fixed text naming what is missing
  };
  struct Network {
    static constexpr Kind kind = Kind::Network;
    std::string text;
  };
  // An error the service reported: its code and message exactly as sent.
  struct Api {
    static constexpr Kind kind = Kind::Api;
    std::string code;
    std::string message;
  };
  struct Crypto {
    static constexpr Kind kind = Kind::Crypto;
    std::string text;
  };
  struct NotRegistered {
    static constexpr Kind kind = Kind::NotRegistered;
  };
  struct PubkeyMismatch {
    static constexpr Kind kind = Kind::PubkeyMismatch;
  };
  struct PermissionDenied {
    static constexpr Kind kind = Kind::PermissionDenied;
  };
  struct Session {
    static constexpr Kind kind = Kind::Session;
    std::string text;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  RdpError(NotImplemented v) : kind_(v.kind), text_(std::move(v.text)) {}
  RdpError(Network v) : kind_(v.kind), text_(std::move(v.text)) {}
  RdpError(Api v) : kind_(v.kind), text_(std::move(v.message)), api_code_(std::move(v.code)) {}
  RdpError(Crypto v) : kind_(v.kind), text_(std::move(v.text)) {}
  RdpError(NotRegistered v) : kind_(v.kind) {}
  RdpError(PubkeyMismatch v) : kind_(v.kind) {}
  RdpError(PermissionDenied v) : kind_(v.kind) {}
  RdpError(Session v) : kind_(v.kind), text_(std::move(v.text)) {}
  // NOLINTEND

  // The conversion at the command boundary; the session error's texts are moved.
  static RdpError from(kelpforge_rdp_session::api::SessionError&& error);

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  // The payload text (the service's message for Api); empty for variants without one.
  const std::string& text() const { return text_; }

  // "not_implemented", "network_error", the service's code, "crypto_error",
  // "not_registered", "pubkey_mismatch", "permission_denied" or "session_error".
  std::string code() const;
  // The display text, the page's "message".
  std::string message() const;
  // The fixed hint; for Api the one api_error_hint gives for the service's code.
  std::string_view hint() const;

  // {"code", "hint", "message"}, all three strings, nothing else.
  nlohmann::json to_json() const;

  bool operator==(const RdpError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::string api_code_;
};

// The hint for an error code of the platform's API service: the whole code compared byte
// for byte; any code without an entry (the empty one too) gets the default hint.
std::string_view api_error_hint(std::string_view code);

void to_json(nlohmann::json& out, const RdpError& error);

}  // namespace kelpforge_app_lib::rdp::error
