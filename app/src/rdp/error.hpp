#pragma once
// The one error of the remote-desktop commands. It reaches the page as
// {"code", "hint", "message"}: a machine-readable code, the display text and a fixed hint
// that tells the user what to do.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_app_lib::rdp::error {

class RdpError {
 public:
  struct NotImplemented {
    std::string text;  // a fixed text naming what is missing
    bool operator==(const NotImplemented&) const = default;
  };
  struct Network {
    std::string text;
    bool operator==(const Network&) const = default;
  };
  // An error the service reported: its code and message exactly as sent.
  struct Api {
    std::string code;
    std::string message;
    bool operator==(const Api&) const = default;
  };
  struct Crypto {
    std::string text;
    bool operator==(const Crypto&) const = default;
  };
  struct NotRegistered {
    bool operator==(const NotRegistered&) const = default;
  };
  struct PubkeyMismatch {
    bool operator==(const PubkeyMismatch&) const = default;
  };
  struct PermissionDenied {
    bool operator==(const PermissionDenied&) const = default;
  };
  struct Session {
    std::string text;
    bool operator==(const Session&) const = default;
  };
  using Variant =
      std::variant<NotImplemented, Network, Api, Crypto, NotRegistered, PubkeyMismatch, PermissionDenied, Session>;

  // Implicit from any case, so that `return RdpError::NotRegistered{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, RdpError>)
  RdpError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  // The conversion at the command boundary; the session error's texts are moved.
  static RdpError from(kelpforge_rdp_session::api::SessionError&& error);

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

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
  Variant value_;
};

// The hint for an error code of the platform's API service: the whole code compared byte
// for byte; any code without an entry (the empty one too) gets the default hint.
std::string_view api_error_hint(std::string_view code);

void to_json(nlohmann::json& out, const RdpError& error);

}  // namespace kelpforge_app_lib::rdp::error
