#pragma once

#include "kf_webview/app_handle.hpp"

namespace kf_webview::plugins::opener {

// plugin:opener|open_url {url, with?}: opens the address with the system's default handler
// when the call's command scope admits it.
void register_open_url_command(const AppHandle& app);

}  // namespace kf_webview::plugins::opener
