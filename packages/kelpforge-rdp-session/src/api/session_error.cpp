/*
 * Turns a SessionError into one line of text: message() visits the stored case, and the matching
 * overload puts a prefix for the area in front of the detail, which is the stored text or the
 * inner error's own message().
 */
#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_rdp_session::api {
namespace {

// std::visit needs an overload for each case, so a case added to the variant must get one here.
struct Text {
  std::string operator()(const SessionError::Api& e) const { return "api error: " + e.text; }
  std::string operator()(const SessionError::ApiCoded& e) const {
    return "api error (" + e.code + "): " + e.message;
  }
  std::string operator()(const SessionError::Transport& e) const { return "transport error: " + e.error.message(); }
  std::string operator()(const SessionError::Capture& e) const { return "capture error: " + e.error.message(); }
  std::string operator()(const SessionError::Encode& e) const { return "encode error: " + e.error.message(); }
  std::string operator()(const SessionError::Audio& e) const { return "audio error: " + e.error.message(); }
  std::string operator()(const SessionError::Identity& e) const { return "identity error: " + e.text; }
  std::string operator()(const SessionError::NotAuthorized&) const { return "not authorized"; }
  std::string operator()(const SessionError::PubkeyMismatch&) const { return "pubkey mismatch (TOFU)"; }
};

}  // namespace

std::string SessionError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_rdp_session::api
