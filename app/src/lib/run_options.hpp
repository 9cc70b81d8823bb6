#pragma once
// Settings of one composition that the product leaves at their defaults and the headless
// harness may change for tests. Registered in the shared-state registry before any plug-in
// is set up.

#include <optional>
#include <string>

#include "kf_platform/secret_store_choice.hpp"
#include "kf_webview/app_handle.hpp"

namespace kelpforge_app_lib {

using kf_platform::SecretStoreChoice;

struct RunOptions {
  // Replaces the API base URL of the remote-desktop and relay commands.
  std::optional<std::string> api_base_url;
  SecretStoreChoice secret_store;
  // Replaces the single-instance socket path (empty: the normal path).
  std::string single_instance_socket;
};

// The API base URL the remote-desktop and relay commands talk to: the override when one is
// registered, else the environment table's for the compiled-in stage (read anew each call).
std::string api_base_url(const kf_webview::AppHandle& app);

}  // namespace kelpforge_app_lib
