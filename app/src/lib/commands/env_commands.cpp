// get_env_config: the compiled-in stage's settings for the page.

#include "kf_core/env.hpp"
#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

void get_env_config(kf_webview::Invoke& call) {
  // The payload is not looked at: any arguments, or a byte body, give the same answer.
  call.responder.resolve(kf_core::env::get_env_config());
}

}  // namespace kelpforge_app_lib::commands
