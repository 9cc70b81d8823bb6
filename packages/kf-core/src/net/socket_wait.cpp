/*
 * Polls a socket in short slices, so that a stop request or a passed deadline is noticed even
 * while the peer stays silent.
 */
#include "net/socket_wait.hpp"

#include <cerrno>

namespace kf_core::net::conn::detail {

namespace {

using Kind = IoError::Kind;
using Clock = std::chrono::steady_clock;

// How often a wait looks at the stop flag.
constexpr std::chrono::milliseconds kStopSlice{50};

}  // namespace

std::expected<void, IoError> wait_socket(int fd, short events, const WaitLimits& limits) {
  for (;;) {
    if (limits.stop && limits.stop->load(std::memory_order_seq_cst))
      return std::unexpected(IoError::custom(Kind::ConnectionAborted, "stopped"));
    auto slice = limits.stop ? kStopSlice : std::chrono::milliseconds(1000);
    if (limits.deadline) {
      // Rounded up, so that 0.4 ms left becomes a 1 ms wait and not an early timeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(IoError::custom(Kind::TimedOut, "deadline of the exchange passed"));
      slice = std::min(slice, left);
    }
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (r > 0) return {};
    // An expired slice or a signal goes round again, which checks both limits anew.
    if (r < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

}  // namespace kf_core::net::conn::detail
