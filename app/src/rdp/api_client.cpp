#include "rdp/api_client.hpp"

#include "kf_core/env.hpp"
#include "lib/run_options.hpp"

namespace kelpforge_app_lib::rdp::api_client {

// The client keeps its own copy of the token, which wipes itself.
ApiClient client_for_token(const kf_core::token::BearerToken& token) {
  const auto environment = kf_core::env::Environment::parse(kf_core::env::BUILD_ENVIRONMENT);
  return ApiClient(kf_core::env::Environment::api_base_url(environment), kf_core::token::BearerToken(token.expose()));
}

ApiClient client_for_token(const kf_webview::AppHandle& app, const kf_core::token::BearerToken& token) {
  return ApiClient(kelpforge_app_lib::api_base_url(app), kf_core::token::BearerToken(token.expose()));
}

}  // namespace kelpforge_app_lib::rdp::api_client
