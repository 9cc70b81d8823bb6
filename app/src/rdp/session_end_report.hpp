#pragma once
// The end of a session as the platform hears of it: DELETE "/v1/rdp/sessions/{id}" with
// {"end_reason"} and the caller's bearer token, through an API client built for that one
// call to api_base (the composition's API base).

#include <string>

#include "rdp/session_commands.hpp"

namespace kelpforge_app_lib::rdp::commands {

SessionEndReport api_session_end_report(std::string api_base);

}  // namespace kelpforge_app_lib::rdp::commands
