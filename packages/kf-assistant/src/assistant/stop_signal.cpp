#include "kf_core/assistant/stop_signal.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace kf_core::assistant {

StopSignal::Watch::~Watch() {
  if (owner_ == nullptr) return;
  std::scoped_lock lock(owner_->mutex_);
  auto& sockets = owner_->sockets_;
  if (const auto it = std::find(sockets.begin(), sockets.end(), fd_); it != sockets.end()) sockets.erase(it);
}

void StopSignal::request() {
  stop_.store(true, std::memory_order_seq_cst);
  std::scoped_lock lock(mutex_);
  for (const int fd : sockets_) (void)::shutdown(fd, SHUT_RDWR);
}

StopSignal::Watch StopSignal::watch(int fd) {
  std::scoped_lock lock(mutex_);
  if (requested()) {
    (void)::shutdown(fd, SHUT_RDWR);
    return Watch{};
  }
  sockets_.push_back(fd);
  return Watch{this, fd};
}

}  // namespace kf_core::assistant
