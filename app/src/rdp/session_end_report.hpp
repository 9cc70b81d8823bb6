#pragma once
// The end of a session as the platform hears of it: DELETE "/v1/rdp/sessions/{id}" with
// {"end_reason"} and the caller's bearer token, through an API client built for that one
// call (the composition's API base).

#include "kf_webview/app_handle.hpp"
#include "rdp/session_commands.hpp"

namespace kelpforge_app_lib::rdp::commands {

SessionEndReport api_session_end_report(kf_webview::AppHandle app);

}  // namespace kelpforge_app_lib::rdp::commands
