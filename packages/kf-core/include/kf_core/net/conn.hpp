#pragma once
// Connections of the relay's client: the shared TLS client configuration, connection
// set-up with timeouts, and Stream, one byte stream over TCP or TLS.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kf_core/error.hpp"
#include "kf_core/net/url.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kf_core::net::conn {

using error::IoError;

// TLS 1.2 and 1.3 with the library's default cipher suites and groups, no client
// certificate, the server's chain verified against the system's trusted roots and its
// name against the URL's host. Shared by reference counting between a client and every
// session made from it; read-only once built. Defined in conn.cpp.
class TlsConfig;
std::shared_ptr<const TlsConfig> build_tls_config();

class TlsSession;  // one TLS client session over a socket; owned by Stream

// What ends the waits of one exchange (a request, a handshake) early: a stop request,
// seen within about 50 ms, and a deadline for the whole exchange, so that a peer that
// sends a byte now and then cannot stretch it past that however short each wait is.
struct WaitLimits {
  std::shared_ptr<const std::atomic<bool>> stop;  // none: not stoppable
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class Stream {
 public:
  enum class Kind { Plain, Tls };

  // Takes ownership of a connected socket. Used by connect(); also lets tests wrap
  // one end of a socket pair.
  static Stream plain(int fd);

  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();  // closes the socket; no TLS close notification is sent

  Kind kind() const { return tls_ ? Kind::Tls : Kind::Plain; }

  // Reads up to buf.size() bytes; 0 is the end of the stream (a TLS peer that closes
  // without close_notify is an end as well). Interrupted reads are repeated. A socket
  // timeout gives an IoError with is_timeout(); with TLS a partly received record stays
  // buffered, so the next read goes on where this one stopped.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf);
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
  std::expected<void, IoError> flush();
  // Writes every byte; a write that accepts nothing fails with kind WriteZero.
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);
  std::expected<void, IoError> write_all(std::string_view bytes);

  // Zero is refused (InvalidInput): a socket without a timeout is not what is asked.
  std::expected<void, IoError> set_read_timeout(std::chrono::milliseconds timeout);
  std::expected<void, IoError> set_write_timeout(std::chrono::milliseconds timeout);

  // Every read and write from now on first waits for the socket within these limits
  // (until cleared); a wait they end fails with their error.
  void set_limits(WaitLimits limits);
  void clear_limits();

  // Reads and writes no longer wait: where the socket has nothing to read or no room,
  // they fail at once with a would-block error, which is_timeout() reports.
  std::expected<void, IoError> set_nonblocking();


  int native_handle() const { return fd_.get(); }

 private:
  friend std::expected<Stream, error::Error> connect(const std::shared_ptr<const TlsConfig>&, const url::Url&,
                                                     std::chrono::milliseconds, std::chrono::milliseconds,
                                                     const WaitLimits&);
  explicit Stream(int fd);
  void reset();

  util::UniqueFd fd_;
  std::unique_ptr<TlsSession> tls_;
  std::unique_ptr<WaitLimits> limits_;  // on the heap: the TLS socket layer keeps its address
};

// Resolves the URL's host, tries every address in turn with the connect timeout, sets
// the read and write timeouts and TCP_NODELAY (failures of those three are ignored)
// and, for a TLS URL, prepares the client session (the handshake runs with the first
// read or write). Failures: Error::Transport {host, error}. A stop request in the
// limits ends a connect attempt too; the returned stream waits within the limits.
std::expected<Stream, error::Error> connect(const std::shared_ptr<const TlsConfig>& tls, const url::Url& url,
                                            std::chrono::milliseconds connect_timeout,
                                            std::chrono::milliseconds io_timeout, const WaitLimits& limits = {});

}  // namespace kf_core::net::conn
