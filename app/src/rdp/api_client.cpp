#include "rdp/api_client.hpp"

#include "kf_core/env.hpp"

namespace kelpforge_app_lib::rdp::api_client {

ApiClient client_for_token(const kf_core::token::BearerToken& token) {
  const auto environment = kf_core::env::Environment::parse(kf_core::env::BUILD_ENVIRONMENT);
  return client_for_token(kf_core::env::Environment::api_base_url(environment), token);
}

// The client keeps its own copy of the token, which wipes itself.
ApiClient client_for_token(std::string_view api_base, const kf_core::token::BearerToken& token) {
  return ApiClient(api_base, kf_core::token::BearerToken(token.expose()));
}

}  // namespace kelpforge_app_lib::rdp::api_client
