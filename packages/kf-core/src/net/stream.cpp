/*
 * Moves bytes over a socket, directly or through a TLS session, under two kinds of bound. Socket
 * timeouts limit a single blocking call, while the optional limits carry a stop flag and a
 * deadline that span many calls. The session keeps a plain pointer to those limits, so they live
 * on the heap, and the order in which they are replaced or freed matters.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kf_core/net/conn.hpp"
#include "net/socket_wait.hpp"
#include "net/tls.hpp"

namespace kf_core::net::conn {

namespace {

using IoKind = IoError::Kind;

std::expected<void, IoError> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  // Zero is refused because the socket option takes it to mean no timeout at all.
  if (timeout.count() <= 0) return std::unexpected(IoError::custom(IoKind::InvalidInput, "cannot set a 0 duration timeout"));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

Stream::Stream(int fd) : fd_(fd) {}

Stream Stream::plain(int fd) { return Stream(fd); }

// The limits move as a pointer, so their address, which the session may hold, does not change.
Stream::Stream(Stream&& other) noexcept
    : fd_(std::move(other.fd_)), tls_(std::move(other.tls_)), limits_(std::move(other.limits_)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    // Tears down the old session before its socket; assigning the members in turn would close the
    // socket first.
    reset();
    fd_ = std::move(other.fd_);
    tls_ = std::move(other.tls_);
    limits_ = std::move(other.limits_);
  }
  return *this;
}

Stream::~Stream() { reset(); }

void Stream::reset() {
  tls_.reset();  // the session goes first: it refers to the socket and the limits
  fd_.reset();
  limits_.reset();
}

void Stream::set_limits(WaitLimits limits) {
  // Overwrites in place, which keeps a pointer already handed to the session valid.
  if (limits_) {
    *limits_ = std::move(limits);
  } else {
    limits_ = std::make_unique<WaitLimits>(std::move(limits));
  }
  if (tls_) tls_->set_limits(limits_.get());
}

void Stream::clear_limits() {
  // The session must let go of the limits before they are freed.
  if (tls_) tls_->set_limits(nullptr);
  limits_.reset();
}

std::expected<void, IoError> Stream::set_nonblocking() {
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// May return fewer bytes than asked for; 0 from a plain socket with a non-empty buffer means the
// peer has finished sending. With TLS, the limits are left to the session, which was given them by
// set_limits.
std::expected<std::size_t, IoError> Stream::read(std::span<std::uint8_t> buf) {
  if (!fd_) return std::unexpected(IoError::from_errno(EBADF));
  if (tls_) return tls_->read(buf);
  if (limits_) {
    if (auto ready = detail::wait_socket(fd_.get(), POLLIN, *limits_); !ready) return std::unexpected(ready.error());
  }
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

std::expected<std::size_t, IoError> Stream::write(std::span<const std::uint8_t> bytes) {
  if (!fd_) return std::unexpected(IoError::from_errno(EBADF));
  if (tls_) return tls_->write(bytes);
  if (limits_) {
    if (auto ready = detail::wait_socket(fd_.get(), POLLOUT, *limits_); !ready) return std::unexpected(ready.error());
  }
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which would by default end the process.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

// Nothing is buffered above the socket: TLS records go out as they are made.
std::expected<void, IoError> Stream::flush() { return {}; }

// A write may take only part of the bytes: if 4 of 10 go out, the loop carries on with the other
// 6. After an error, some of the bytes may already have been sent.
std::expected<void, IoError> Stream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().kind() == IoKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    // Without this, a write that makes no progress would loop forever.
    if (*n == 0) return std::unexpected(IoError::custom(IoKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(*n);
  }
  return {};
}

std::expected<void, IoError> Stream::write_all(std::string_view bytes) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Applies to each receive by itself, so it does not bound an exchange made of many reads.
std::expected<void, IoError> Stream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_.get(), SO_RCVTIMEO, timeout);
}

std::expected<void, IoError> Stream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_.get(), SO_SNDTIMEO, timeout);
}

}  // namespace kf_core::net::conn
