#pragma once
// The composition of the framework: five plug-ins in order (link opener, deep links, window
// state, file system, single instance), the command handler and the setup hook.

#include "kf_webview/app.hpp"
#include "lib/run_options.hpp"

namespace kelpforge_app_lib {

kf_webview::Builder compose(const RunOptions& options);

}  // namespace kelpforge_app_lib
