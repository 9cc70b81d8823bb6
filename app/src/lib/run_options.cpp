/*
 * Looks the options up in the shared state; with none registered, or none carrying an override,
 * the build's own URL is answered.
 */
#include "lib/run_options.hpp"

#include "kf_core/env.hpp"

namespace kelpforge_app_lib {

std::string api_base_url(const kf_webview::AppHandle& app) {
  if (auto options = app.state<RunOptions>(); options && options->api_base_url) return *options->api_base_url;
  return std::string(kf_core::env::build_api_base_url());
}

}  // namespace kelpforge_app_lib
