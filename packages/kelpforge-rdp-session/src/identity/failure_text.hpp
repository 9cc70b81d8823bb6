#pragma once
// The identity steps' failures: the error they answer with and the text they log.

#include <string>
#include <utility>
#include <variant>

#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_rdp_session::identity::detail {

// An identity failure with this text.
inline api::SessionError failure(std::string text) { return api::SessionError::Identity{std::move(text)}; }

// An identity failure's own text, without the "identity error: " its message() puts in front;
// the message() of any other error.
inline std::string failure_text(const api::SessionError& error) {
  if (const auto* identity = std::get_if<api::SessionError::Identity>(&error.value())) return identity->text;
  return error.message();
}

}  // namespace kelpforge_rdp_session::identity::detail
