#pragma once
// The API client of one remote-desktop command call, for the API base the application
// talks to.

#include <string_view>

#include "kelpforge_rdp_session/api_client/api_client.hpp"
#include "kf_core/token.hpp"

namespace kelpforge_app_lib::rdp::api_client {

using kelpforge_rdp_session::api_client::ApiClient;

// A client for the compiled-in environment's API base URL and the call's token.
ApiClient client_for_token(const kf_core::token::BearerToken& token);

// The same for the given API base: the composition's, which the dispatcher hands to every
// remote-desktop command that talks to the service (the compiled-in one, unless the
// composition's run options replace it, as the headless harness does for tests).
ApiClient client_for_token(std::string_view api_base, const kf_core::token::BearerToken& token);

}  // namespace kelpforge_app_lib::rdp::api_client
