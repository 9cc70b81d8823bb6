#pragma once
// The error of the media transport.

#include <cstdint>
#include <string>
#include <variant>

namespace kelpforge_rdp_transport::api {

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
  using Variant = std::variant<Closed, Congested, NotConnected, Signaling, IceFailed, PqHandshake,
                               CryptoFloorViolation, CryptoProtocolViolation, VersionMismatch, Platform>;

  TransportError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit from a variant is the point

  const Variant& value() const { return value_; }
  std::string message() const;
  bool operator==(const TransportError&) const = default;

 private:
  Variant value_;
};

}  // namespace kelpforge_rdp_transport::api
