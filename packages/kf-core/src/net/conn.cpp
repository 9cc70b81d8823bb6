/*
 * Opens the connection for a URL. The host is resolved, its addresses are tried one by one in the
 * resolver's order, and the first socket that connects is wrapped in a Stream, with a TLS session
 * on top when the URL asks for one. Each address gets the full connect timeout, so a host with
 * several dead addresses can take several times as long, while a stop request ends the sequence.
 */
#include "kf_core/net/conn.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "kf_core/util/unique_fd.hpp"
#include "net/socket_wait.hpp"
#include "net/tls.hpp"

namespace kf_core::net::conn {

namespace {

using error::Error;
using Kind = IoError::Kind;
using Clock = std::chrono::steady_clock;

using Fd = util::UniqueFd;

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

// One non-blocking connect, waited for at most `timeout`; the socket is back in
// blocking mode when it returns.
std::expected<int, IoError> connect_one(const addrinfo& ai, std::chrono::milliseconds timeout,
                                        const WaitLimits& limits) {
  Fd fd(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));

  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    // An interrupted connect carries on in the background just like one in progress, so both cases
    // go on to wait for its outcome.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(IoError::custom(Kind::TimedOut, "connection timed out"));
      // Only the stop flag is taken over from the caller's limits; the deadline is this attempt's
      // own.
      WaitLimits attempt{limits.stop, Clock::now() + left};
      if (auto ready = detail::wait_socket(fd.get(), POLLOUT, attempt); !ready) {
        if (ready.error().kind() == Kind::TimedOut) continue;  // the deadline check above ends the wait
        return std::unexpected(ready.error());
      }
      break;
    }
    // A socket also becomes ready when the connect has failed, so readiness alone proves nothing:
    // SO_ERROR holds the real outcome.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
      return std::unexpected(IoError::from_errno(errno));
    if (so_error != 0) return std::unexpected(IoError::from_errno(so_error));
  }

  // The socket timeouts that connect() sets afterwards only act on blocking calls.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return fd.release();
}

}  // namespace

std::expected<Stream, Error> connect(const std::shared_ptr<const TlsConfig>& tls, const url::Url& url,
                                     std::chrono::milliseconds connect_timeout, std::chrono::milliseconds io_timeout,
                                     const WaitLimits& limits) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::string service = std::to_string(url.port);
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(url.host.c_str(), service.c_str(), &hints, &raw);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; other codes belong to getaddrinfo and have their own
    // texts.
    const IoError source = rc == EAI_SYSTEM ? IoError::from_errno(errno)
                                            : IoError::custom(Kind::Other, gai_strerror(rc));
    return std::unexpected(Error::transport(url.host, source));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);

  std::optional<IoError> last;
  int fd = -1;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    auto attempt = connect_one(*ai, connect_timeout, limits);
    if (attempt) {
      fd = *attempt;
      break;
    }
    // Only the latest failure is kept: if three addresses fail, the caller sees the third error.
    last = attempt.error();
    if (limits.stop && limits.stop->load(std::memory_order_seq_cst)) break;
  }
  if (fd < 0) {
    return std::unexpected(
        Error::transport(url.host, last ? *last : IoError::custom(Kind::Other, "no addresses resolved")));
  }

  // From here on the Stream owns the descriptor, and `fd` is just a copy of its number.
  Stream stream(fd);
  (void)stream.set_read_timeout(io_timeout);
  (void)stream.set_write_timeout(io_timeout);
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (url.tls) {
    auto session = TlsSession::create(tls, fd, url.host);
    if (!session) return std::unexpected(Error::transport(url.host, session.error()));
    stream.tls_ = std::move(*session);
  }
  // Comes after the session is in place, because set_limits also passes the limits on to it.
  if (limits.stop || limits.deadline) stream.set_limits(limits);
  return stream;
}

}  // namespace kf_core::net::conn
