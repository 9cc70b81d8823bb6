#pragma once
// Composition and start of the application.

#include <functional>
#include <memory>

#include "kf_webview/app.hpp"
#include "kf_webview/backend.hpp"
#include "lib/run_options.hpp"

namespace kelpforge_app_lib {

// Composes the framework with its plug-ins, builds the application context on the start-up
// thread, builds the framework on the desktop backend and runs its event loop. Returns the
// exit status: 0 when the last window has gone or a later launch handed over (which says so
// on standard error); 101 after a fatal error, a failed hand-over included. When the loop
// ends, the agent relay and the tool of a running job are ended (tear_down_app); nothing else
// is torn down.
int run();

struct RunHooks {
  // After the framework is built and before the loop runs (not called on a hand-over).
  std::function<void(kf_webview::AppHandle)> on_built;
  // As soon as the loop has ended, with its status, before anything is torn down.
  std::function<void(int status)> after_loop;
  // When this launch was handed to a running instance (instead of on_built), after the line
  // kHandedOverText has been written to standard error.
  std::function<void()> on_handed_over;
};

// The line on standard error of a launch handed to a running instance.
inline constexpr const char* kHandedOverText =
    "Kelpforge is already running for this user; this launch was handed over to it";

// The same on a given backend (nullptr: none is built into this program), with the given
// launch and options.
int run_with(std::unique_ptr<kf_webview::Backend> backend, kf_webview::LaunchInfo launch, const RunOptions& options,
             const RunHooks& hooks = {});

// The running process's argument list (program path first) and working directory.
kf_webview::LaunchInfo current_launch();

// The fatal text for a framework that cannot be built: "error while running Kelpforge: {}".
std::string run_error_text(std::string_view description);

}  // namespace kelpforge_app_lib
