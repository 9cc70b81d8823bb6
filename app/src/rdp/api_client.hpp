#pragma once
// The API client of one remote-desktop command call, for the API base the application
// talks to.

#include "kelpforge_rdp_session/api_client/api_client.hpp"
#include "kf_core/token.hpp"
#include "kf_webview/app_handle.hpp"

namespace kelpforge_app_lib::rdp::api_client {

using kelpforge_rdp_session::api_client::ApiClient;

// A client for the compiled-in environment's API base URL and the call's token.
ApiClient client_for_token(const kf_core::token::BearerToken& token);

// The same for the API base of this composition: the compiled-in one, unless the
// composition's run options replace it (the headless harness does, for tests). The
// remote-desktop commands build their client with this.
ApiClient client_for_token(const kf_webview::AppHandle& app, const kf_core::token::BearerToken& token);

}  // namespace kelpforge_app_lib::rdp::api_client
