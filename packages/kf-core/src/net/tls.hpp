#pragma once
// OpenSSL behind conn::TlsConfig and conn::TlsSession.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <openssl/ssl.h>

#include "kf_core/net/conn.hpp"

namespace kf_core::net::conn {

class TlsConfig {
 public:
  TlsConfig(SSL_CTX* ctx, BIO_METHOD* method) : ctx_(ctx), method_(method) {}
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  ~TlsConfig();

  SSL_CTX* ctx() const { return ctx_; }
  const BIO_METHOD* socket_method() const { return method_; }
  [[nodiscard]] bool usable() const { return ctx_ != nullptr && method_ != nullptr; }

 private:
  SSL_CTX* ctx_;
  BIO_METHOD* method_;
};

// The socket under a TLS session: the fd and the errno of its last failed call, kept
// here because OpenSSL may overwrite errno before we look at it.
struct SocketBioState {
  int fd = -1;
  int last_errno = 0;
  bool eof = false;  // the peer closed its side; OpenSSL asks before taking a bare close as the end
  const WaitLimits* limits = nullptr;  // each socket call first waits within these, when set
  std::optional<IoError> limit_error;   // what ended such a wait, for the caller
};

class TlsSession {
 public:
  // The server name is a DNS name (sent as SNI and verified against the certificate's
  // names) or an IP literal (verified against its IP addresses, no SNI). Anything else
  // fails with "invalid dns name".
  static std::expected<std::unique_ptr<TlsSession>, IoError> create(std::shared_ptr<const TlsConfig> config, int fd,
                                                                    std::string_view host);
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  ~TlsSession();

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf);
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
  void set_limits(const WaitLimits* limits) { socket_.limits = limits; }

 private:
  TlsSession() = default;
  IoError failure(int ret);

  std::shared_ptr<const TlsConfig> config_;
  SSL* ssl_ = nullptr;
  SocketBioState socket_;
};

// True for a host name that may be sent as SNI and matched against a certificate.
[[nodiscard]] bool is_valid_dns_name(std::string_view host);

}  // namespace kf_core::net::conn
