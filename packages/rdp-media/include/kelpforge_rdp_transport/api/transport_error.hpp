#pragma once
// The error of the media transport: one of its cases, each with its fixed display text, e.g.
// TransportError(TransportError::VersionMismatch{3, 4}).

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelpforge_rdp_transport::api {

// GCC 12 warns, with the sanitizers, that a copy or move of an error may read the inactive
// VersionMismatch case uninitialised: the variant's copy and move read only the case it holds,
// so the warning is off for the copy and move that the compiler writes for this class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
class TransportError {
 public:
  struct Closed {
    bool operator==(const Closed&) const = default;
  };
  struct Congested {
    bool operator==(const Congested&) const = default;
  };
  struct NotConnected {
    bool operator==(const NotConnected&) const = default;
  };
  struct Signaling {
    std::string text;
    bool operator==(const Signaling&) const = default;
  };
  struct IceFailed {
    bool operator==(const IceFailed&) const = default;
  };
  struct PqHandshake {
    std::string text;
    bool operator==(const PqHandshake&) const = default;
  };
  struct CryptoFloorViolation {
    bool operator==(const CryptoFloorViolation&) const = default;
  };
  struct CryptoProtocolViolation {
    std::string text;  // one of the transport's fixed texts
    bool operator==(const CryptoProtocolViolation&) const = default;
  };
  struct VersionMismatch {
    std::uint16_t local;
    std::uint16_t peer;
    bool operator==(const VersionMismatch&) const = default;
  };
  struct Platform {
    std::string text;
    bool operator==(const Platform&) const = default;
  };
  using Variant = std::variant<Closed, Congested, NotConnected, Signaling, IceFailed, PqHandshake, CryptoFloorViolation,
                               CryptoProtocolViolation, VersionMismatch, Platform>;

  // Implicit from any case, so that `return TransportError::Closed{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, TransportError>)
  TransportError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  bool operator==(const TransportError&) const = default;

 private:
  Variant value_;
};
#pragma GCC diagnostic pop

}  // namespace kelpforge_rdp_transport::api
