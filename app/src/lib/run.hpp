#pragma once
// Composition and start of the application.

namespace kelpforge_app_lib {

// Composes the framework with its plug-ins, builds the application context on the start-up
// thread, builds the framework and runs its event loop. Returns the exit status: 0 when the
// last window has gone or a later launch handed over; 101 after a fatal error.
int run();

}  // namespace kelpforge_app_lib
