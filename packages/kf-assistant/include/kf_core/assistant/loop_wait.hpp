#pragma once
// The one wait of the device loop: on the relay socket (readable, and writable while a
// frame is partly sent) and on the workers' queue, whichever comes first, for at most a
// bound so that the loop still looks at its stop flag now and then.

#include <chrono>

namespace kf_core::assistant::device {

// socket_fd: waited on for input, and for room to write when `want_write`; queue_fd: a
// descriptor readable while worker messages wait, or -1 to leave the queue out. Returns
// when either is ready, the socket failed or hung up, or the bound passed.
void wait_for_link_or_queue(int socket_fd, bool want_write, int queue_fd, std::chrono::milliseconds bound);

}  // namespace kf_core::assistant::device
