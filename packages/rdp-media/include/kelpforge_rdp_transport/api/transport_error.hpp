#pragma once
// The error of the media transport. A variant is built from its tag, e.g.
// TransportError(TransportError::VersionMismatch{3, 4}).

#include <cstdint>
#include <string>

namespace kelpforge_rdp_transport::api {

class TransportError {
 public:
  enum class Kind {
    Closed,
    Congested,
    NotConnected,
    Signaling,
    IceFailed,
    PqHandshake,
    CryptoFloorViolation,
    CryptoProtocolViolation,
    VersionMismatch,
    Platform,
  };

  struct Closed {
    static constexpr Kind kind = Kind::Closed;
  };
  struct Congested {
    static constexpr Kind kind = Kind::Congested;
  };
  struct NotConnected {
    static constexpr Kind kind = Kind::NotConnected;
  };
  struct Signaling {
    static constexpr Kind kind = Kind::Signaling;
    std::string text;
  };
  struct IceFailed {
    static constexpr Kind kind = Kind::IceFailed;
  };
  struct PqHandshake {
    static constexpr Kind kind = Kind::PqHandshake;
    std::string text;
  };
  struct CryptoFloorViolation {
    static constexpr Kind kind = Kind::CryptoFloorViolation;
  };
  struct CryptoProtocolViolation {
    static constexpr Kind kind = Kind::CryptoProtocolViolation;
    std::string text;  // one of the transport's fixed texts
  };
  struct VersionMismatch {
    static constexpr Kind kind = Kind::VersionMismatch;
    std::uint16_t local;
    std::uint16_t peer;
  };
  struct Platform {
    static constexpr Kind kind = Kind::Platform;
    std::string text;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  TransportError(Closed v) : kind_(v.kind) {}
  TransportError(Congested v) : kind_(v.kind) {}
  TransportError(NotConnected v) : kind_(v.kind) {}
  TransportError(Signaling v) : kind_(v.kind), text_(std::move(v.text)) {}
  TransportError(IceFailed v) : kind_(v.kind) {}
  TransportError(PqHandshake v) : kind_(v.kind), text_(std::move(v.text)) {}
  TransportError(CryptoFloorViolation v) : kind_(v.kind) {}
  TransportError(CryptoProtocolViolation v) : kind_(v.kind), text_(std::move(v.text)) {}
  TransportError(VersionMismatch v) : kind_(v.kind), local_(v.local), peer_(v.peer) {}
  TransportError(Platform v) : kind_(v.kind), text_(std::move(v.text)) {}
  // NOLINTEND

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  const std::string& text() const { return text_; }
  std::uint16_t local_version() const { return local_; }
  std::uint16_t peer_version() const { return peer_; }

  std::string message() const;
  bool operator==(const TransportError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::uint16_t local_ = 0;
  std::uint16_t peer_ = 0;
};

}  // namespace kelpforge_rdp_transport::api
