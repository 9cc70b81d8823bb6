#include "rdp/api_client.hpp"

#include "kf_core/env.hpp"
#include "lib/run_options.hpp"

namespace kelpforge_app_lib::rdp::api_client {

ApiClient client_for_token(std::string token) {
  const auto environment = kf_core::env::Environment::parse(kf_core::env::BUILD_ENVIRONMENT);
  return ApiClient(kf_core::env::Environment::api_base_url(environment), std::move(token));
}

ApiClient client_for_token(const kf_webview::AppHandle& app, std::string token) {
  return ApiClient(kelpforge_app_lib::api_base_url(app), std::move(token));
}

}  // namespace kelpforge_app_lib::rdp::api_client
