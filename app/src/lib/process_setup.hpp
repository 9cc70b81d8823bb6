#pragma once
// What a program of the application does first thing in main.

namespace kelpforge_app_lib {

// Standard descriptors that are closed are opened on /dev/null (aborting when that fails), and
// a write to a closed pipe or socket fails with EPIPE instead of ending the process. Children
// get SIGPIPE back at its default (exec keeps an ignored signal ignored: whoever starts a
// child resets it there). The core file size limit is 0, soft and hard, so that a crash never
// writes the process's memory (secret keys among it) to disk; children inherit that limit.
void prepare_process();

}  // namespace kelpforge_app_lib
