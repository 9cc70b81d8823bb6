#include "kf_core/assistant/loop_wait.hpp"

#include <poll.h>

namespace kf_core::assistant::device {

void wait_for_link_or_queue(int socket_fd, bool want_write, int queue_fd, std::chrono::milliseconds bound) {
  pollfd fds[2] = {{socket_fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}, {queue_fd, POLLIN, 0}};
  const nfds_t count = queue_fd >= 0 ? 2 : 1;
  // An interrupted wait returns early: the loop looks again and waits again.
  (void)::poll(fds, count, static_cast<int>(bound.count()));
}

}  // namespace kf_core::assistant::device
