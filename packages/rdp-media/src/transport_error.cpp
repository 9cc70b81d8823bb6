#include "kelpforge_rdp_transport/api/transport_error.hpp"

namespace kelpforge_rdp_transport::api {

std::string TransportError::message() const {
  switch (kind_) {
    case Kind::Closed:
      return "transport closed";
    case Kind::Congested:
      return "channel congested";
    case Kind::NotConnected:
      return "not connected";
    case Kind::Signaling:
      return "signaling error: " + text_;
    case Kind::IceFailed:
      return "ICE failed";
    case Kind::PqHandshake:
      return "PQ handshake failed: " + text_;
    case Kind::CryptoFloorViolation:
      return "crypto-floor violation";
    case Kind::CryptoProtocolViolation:
      return "crypto protocol violation: " + text_;
    case Kind::VersionMismatch:
      return "protocol version mismatch (local " + std::to_string(local_) + ", peer " + std::to_string(peer_) + ")";
    case Kind::Platform:
      return "platform error: " + text_;
  }
  return "platform error: " + text_;  // unreachable: every kind is handled above
}

}  // namespace kelpforge_rdp_transport::api
