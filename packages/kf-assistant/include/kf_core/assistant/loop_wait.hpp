#pragma once
// The one wait of the device loop: on the relay socket (readable, and writable while a
// frame is partly sent), on the workers' queue and on the stop signal, whichever comes
// first, or until the next deadline. With nothing pending and no deadline it sleeps.

#include <chrono>
#include <optional>

namespace kf_core::assistant::device {

struct LoopWait {
  int socket_fd = -1;
  bool want_write = false;  // also wake for room to write
  int queue_fd = -1;        // readable while worker messages wait; -1: left out
  int stop_fd = -1;         // readable once a stop was requested; -1: none
  std::optional<std::chrono::steady_clock::time_point> until;  // the next deadline
  std::optional<std::chrono::milliseconds> bound;              // the longest wait, for a loop that must look itself
};

// Returns when a descriptor is ready, the socket failed or hung up, the deadline or the
// bound passed, or a signal interrupted the wait.
void wait_for_loop_event(const LoopWait& wait);

// Waits until the socket takes more output, at most `bound`: false when it did not.
[[nodiscard]] bool wait_for_room(int socket_fd, std::chrono::milliseconds bound);

}  // namespace kf_core::assistant::device
