#include "kelpforge_rdp_transport/api/transport_error.hpp"

#include "overloaded.hpp"

namespace kelpforge_rdp_transport::api {

std::string TransportError::message() const {
  using E = TransportError;
  return std::visit(
      kelpforge_rdp_media::Overloaded{
          [](const E::Closed&) -> std::string { return "transport closed"; },
          [](const E::Congested&) -> std::string { return "channel congested"; },
          [](const E::NotConnected&) -> std::string { return "not connected"; },
          [](const E::Signaling& e) { return "signaling error: " + e.text; },
          [](const E::IceFailed&) -> std::string { return "ICE failed"; },
          [](const E::PqHandshake& e) { return "PQ handshake failed: " + e.text; },
          [](const E::CryptoFloorViolation&) -> std::string { return "crypto-floor violation"; },
          [](const E::CryptoProtocolViolation& e) { return "crypto protocol violation: " + e.text; },
          [](const E::VersionMismatch& e) {
            return "protocol version mismatch (local " + std::to_string(e.local) + ", peer " + std::to_string(e.peer) +
                   ")";
          },
          [](const E::Platform& e) { return "platform error: " + e.text; },
      },
      value_);
}

}  // namespace kelpforge_rdp_transport::api
