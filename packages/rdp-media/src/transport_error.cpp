/*
 * Builds the display text of a TransportError: message() hands the held case to a stateless
 * visitor, which returns a fixed text, alone or followed by the details the case carries.
 */
#include "kelpforge_rdp_transport/api/transport_error.hpp"

namespace kelpforge_rdp_transport::api {
namespace {

// Each case of the variant needs an overload here, or the std::visit in message() does not
// compile.
struct Text {
  std::string operator()(const TransportError::Closed&) const { return "transport closed"; }
  std::string operator()(const TransportError::Congested&) const { return "channel congested"; }
  std::string operator()(const TransportError::NotConnected&) const { return "not connected"; }
  std::string operator()(const TransportError::Signaling& e) const { return "signaling error: " + e.text; }
  std::string operator()(const TransportError::IceFailed&) const { return "ICE failed"; }
  std::string operator()(const TransportError::PqHandshake& e) const { return "PQ handshake failed: " + e.text; }
  std::string operator()(const TransportError::CryptoFloorViolation&) const { return "crypto-floor violation"; }
  std::string operator()(const TransportError::CryptoProtocolViolation& e) const {
    return "crypto protocol violation: " + e.text;
  }
  // Both numbers print in decimal, the local one first: {3, 4} gives "protocol version mismatch
  // (local 3, peer 4)".
  std::string operator()(const TransportError::VersionMismatch& e) const {
    return "protocol version mismatch (local " + std::to_string(e.local) + ", peer " + std::to_string(e.peer) + ")";
  }
  std::string operator()(const TransportError::Platform& e) const { return "platform error: " + e.text; }
};

}  // namespace

std::string TransportError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_rdp_transport::api
