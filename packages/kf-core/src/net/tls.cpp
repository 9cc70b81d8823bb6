/*
 * Runs TLS client sessions over a socket that the caller keeps open and owns. One shared
 * configuration holds the OpenSSL context and the BIO method, and each session keeps a reference
 * to it. OpenSSL reaches the socket through the BIO callbacks, which leave errno, end of stream or
 * an ended wait in the session's SocketBioState. When a read or write fails, failure() combines
 * that state with OpenSSL's own error and clears both. Creating a session sends nothing; the
 * handshake runs inside the first read or write.
 */
#include "net/tls.hpp"

#include "net/socket_wait.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include <fmt/core.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace kf_core::net::conn {

namespace {

using Kind = IoError::Kind;

// A socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL) and reports a socket
// timeout as a retry, so that OpenSSL keeps a partly read record for the next call.
// Waits within the stream's limits, if it has any. False when they ended the wait.
bool wait_within_limits(SocketBioState* s, short events) {
  // Without limits there is no wait here, and the send or recv call alone decides whether to
  // block.
  if (s->limits == nullptr) return true;
  auto ready = detail::wait_socket(s->fd, events, *s->limits);
  if (ready) return true;
  // The callback then returns -1 with no retry flag set. failure() looks at limit_error before it
  // asks OpenSSL, so the caller gets this error and not a generic one.
  s->limit_error = ready.error();
  s->last_errno = 0;
  return false;
}

int bio_write(BIO* bio, const char* data, int len) {
  auto* s = static_cast<SocketBioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!wait_within_limits(s, POLLOUT)) return -1;
  for (;;) {
    const ssize_t n = ::send(s->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    s->last_errno = errno;
    // The retry flag makes OpenSSL report WANT_WRITE and keep the session usable. Without it the
    // same -1 would count as a fatal socket error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bio_read(BIO* bio, char* data, int len) {
  auto* s = static_cast<SocketBioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!wait_within_limits(s, POLLIN)) return -1;
  for (;;) {
    const ssize_t n = ::recv(s->fd, data, static_cast<std::size_t>(len), 0);
    if (n >= 0) {
      if (n == 0) {
        s->last_errno = 0;
        // A return of 0 alone does not tell OpenSSL why nothing came; it asks through
        // BIO_CTRL_EOF, which answers from this flag.
        s->eof = true;
      }
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    s->last_errno = errno;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::char_traits<char>::length(text))); }

long bio_ctrl(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    // OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as failure, so
    // this must be 1.
    case BIO_CTRL_FLUSH: return 1;  // nothing is buffered here
    case BIO_CTRL_EOF: return static_cast<SocketBioState*>(BIO_get_data(bio))->eof ? 1 : 0;
    default: return 0;
  }
}

int bio_create(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialized.
  BIO_set_init(bio, 1);
  return 1;
}

int bio_destroy(BIO*) { return 1; }  // the socket belongs to the Stream

BIO_METHOD* make_socket_method() {
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kf-socket");
  if (m == nullptr) return nullptr;
  BIO_meth_set_write(m, bio_write);
  BIO_meth_set_read(m, bio_read);
  BIO_meth_set_puts(m, bio_puts);
  BIO_meth_set_ctrl(m, bio_ctrl);
  BIO_meth_set_create(m, bio_create);
  BIO_meth_set_destroy(m, bio_destroy);
  return m;
}

std::string openssl_reason(unsigned long code) {
  // Not each code has a reason text, so the numeric form built below is the fallback.
  const char* reason = ERR_reason_error_string(code);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

bool is_ip_literal(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise. The buffer has the
  // size of the larger, IPv6, address and so fits both families.
  const std::string h(host);
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

bool is_valid_dns_name(std::string_view host) {
  // Just one trailing dot is dropped, before the length check. "a.b." passes as "a.b", while
  // "a.b.." still ends in a dot and fails because its last label is empty.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t label_len = 0;
  char prev = '.';
  bool all_numeric = true;  // a name made of digits and dots only is no DNS name
  for (char c : host) {
    if (c == '.') {
      // Checked when a label ends: "a..b" fails on the empty label and "a-.b" on the trailing
      // hyphen. The last label has no dot after it, so the return statement repeats both tests.
      if (label_len == 0 || prev == '-') return false;
      label_len = 0;
    } else {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
      if (c == '-' && label_len == 0) return false;
      if (++label_len > 63) return false;
      if (!(c >= '0' && c <= '9')) all_numeric = false;
    }
    prev = c;
  }
  return label_len > 0 && prev != '-' && !all_numeric;
}

// Sessions hold a shared_ptr to the configuration, so the BIO method is not freed while one of
// their BIOs still uses it.
TlsConfig::~TlsConfig() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (method_ != nullptr) BIO_meth_free(method_);
}

std::shared_ptr<const TlsConfig> build_tls_config() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // A null context is passed on rather than reported here; usable() is then false and
  // TlsSession::create turns it into an error.
  if (ctx != nullptr) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR when set).
    SSL_CTX_set_default_verify_paths(ctx);
    // A peer that closes without close_notify ends the stream; it is not an error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Partial writes let a write return after some of the bytes. The moving buffer mode lets a
    // retried write pass the same bytes from another address, as happens when the caller's buffer
    // was reallocated.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  }
  // Loading the roots can leave entries in this thread's error queue, which a later call would
  // mistake for its own.
  ERR_clear_error();
  // A configuration that could not be built (out of memory) makes every TLS connect fail.
  return std::make_shared<const TlsConfig>(ctx, make_socket_method());
}

std::expected<std::unique_ptr<TlsSession>, IoError> TlsSession::create(std::shared_ptr<const TlsConfig> config, int fd,
                                                                       std::string_view host) {
  const bool ip = is_ip_literal(host);
  if (!ip && !is_valid_dns_name(host)) return std::unexpected(IoError::custom(Kind::InvalidInput, "invalid dns name"));
  if (!config || !config->usable())
    return std::unexpected(IoError::custom(Kind::Other, "TLS client configuration unavailable"));

  ERR_clear_error();
  std::unique_ptr<TlsSession> session(new TlsSession());
  session->config_ = std::move(config);
  session->socket_.fd = fd;
  auto fail = [&](std::string_view what) {
    // Takes the oldest queued error, the first cause of the failed setup step. The queue was
    // emptied above, so it cannot stem from earlier work.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return std::unexpected(IoError::custom(Kind::Other, code ? fmt::format("{}: {}", what, openssl_reason(code))
                                                               : std::string(what)));
  };

  session->ssl_ = SSL_new(session->config_->ctx());
  if (session->ssl_ == nullptr) return fail("cannot create TLS session");
  BIO* bio = BIO_new(session->config_->socket_method());
  if (bio == nullptr) return fail("cannot create TLS session");
  // The BIO keeps a raw pointer into the session. This holds because the session lives on the
  // heap, cannot be copied, and frees its BIO before socket_ goes away.
  BIO_set_data(bio, &session->socket_);
  // Ownership of the BIO passes to the SSL object. Given as both read and write side it counts as
  // one reference, so SSL_free releases it once.
  SSL_set_bio(session->ssl_, bio, bio);

  // A trailing dot is not part of the name the certificate carries.
  std::string name(host);
  // The name is not empty here, since the check above refused an empty host.
  if (!ip && name.back() == '.') name.pop_back();
  if (ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->ssl_), name.c_str()) != 1)
      return fail("cannot set the server address");
  } else {
    if (SSL_set_tlsext_host_name(session->ssl_, name.c_str()) != 1) return fail("cannot set the server name");
    if (SSL_set1_host(session->ssl_, name.c_str()) != 1) return fail("cannot set the server name");
    // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com" cannot.
    SSL_set_hostflags(session->ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  SSL_set_connect_state(session->ssl_);
  return session;
}

TlsSession::~TlsSession() {
  // Runs before the members are destroyed, so config_ still holds the context and the BIO method
  // at this point.
  if (ssl_ != nullptr) SSL_free(ssl_);
}

// Must directly follow the failed SSL call with its return value, because SSL_get_error reads the
// thread's error queue. Each path leaves the queue and the saved errno clear for the next call.
IoError TlsSession::failure(int ret) {
  if (socket_.limit_error) {
    IoError limited = std::move(*socket_.limit_error);
    socket_.limit_error.reset();
    socket_.last_errno = 0;
    ERR_clear_error();
    return limited;
  }
  const int err = SSL_get_error(ssl_, ret);
  const int saved_errno = socket_.last_errno;
  IoError result = IoError::custom(Kind::Other, "TLS failure");
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // The saved errno is that of the socket call that had to stop. EAGAIN stands in when none
      // was recorded, so the result is still a retryable condition.
      result = saved_errno != 0 ? IoError::from_errno(saved_errno) : IoError::from_errno(EAGAIN);
      break;
    case SSL_ERROR_SYSCALL:
      // No saved errno means that the socket call itself did not fail, as when recv returned 0.
      result = saved_errno != 0 ? IoError::from_errno(saved_errno)
                                : IoError::custom(Kind::UnexpectedEof, "unexpected end of stream");
      break;
    case SSL_ERROR_ZERO_RETURN:
      result = IoError::custom(Kind::UnexpectedEof, "unexpected end of stream");
      break;
    default: {
      const unsigned long code = ERR_peek_last_error();
      std::string text = code ? openssl_reason(code) : std::string("TLS failure");
      const long verify = SSL_get_verify_result(ssl_);
      // The queue only says that verification failed; the verify result adds why, as in
      // "certificate verify failed (certificate has expired)".
      if (verify != X509_V_OK) text += fmt::format(" ({})", X509_verify_cert_error_string(verify));
      result = IoError::custom(Kind::Other, std::move(text));
    }
  }
  socket_.last_errno = 0;
  ERR_clear_error();
  return result;
}

std::expected<std::size_t, IoError> TlsSession::read(std::span<std::uint8_t> buf) {
  // A result of 0 otherwise means end of stream, so callers should not pass an empty buffer while
  // probing for the end.
  if (buf.empty()) return 0;
  // Old queue entries or an old errno would be taken for the cause of this call's failure.
  ERR_clear_error();
  socket_.last_errno = 0;
  std::size_t n = 0;
  const int ret = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
  if (ret == 1) return n;
  if (SSL_get_error(ssl_, ret) == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    return 0;  // close_notify, or a close without it
  }
  return std::unexpected(failure(ret));
}

std::expected<std::size_t, IoError> TlsSession::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  ERR_clear_error();
  socket_.last_errno = 0;
  std::size_t n = 0;
  const int ret = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n);
  // The count can be smaller than the input, because partial writes are enabled; the caller sends
  // the rest.
  if (ret == 1) return n;
  return std::unexpected(failure(ret));
}

}  // namespace kf_core::net::conn
