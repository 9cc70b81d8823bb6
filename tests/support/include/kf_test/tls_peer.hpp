#pragma once
// The server end of a TLS connection for byte-level tests, on OpenSSL, over a PeerConn
// of a RawPeer. Lets a test cut TLS records where it likes and close without close_notify.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

#include "kf_test/raw_peer.hpp"

namespace kf_test {

class TlsServerContext {
 public:
  TlsServerContext(const std::string& cert_file, const std::string& key_file);
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;
  ~TlsServerContext();
  bool ok() const { return ctx_ != nullptr; }
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

class TlsServerConn {
 public:
  // Runs the server handshake (bounded by a 10 s socket timeout).
  TlsServerConn(const TlsServerContext& ctx, PeerConn& raw);
  TlsServerConn(const TlsServerConn&) = delete;
  TlsServerConn& operator=(const TlsServerConn&) = delete;
  ~TlsServerConn();  // frees the session; sends no close_notify

  bool ok() const { return ok_; }
  std::string read_until(std::string_view terminator);
  bool write(std::string_view bytes);
  // Encrypts `bytes` as TLS records, sends the first `cut` bytes of the ciphertext,
  // runs `between` (a wait), then sends the rest: a record split across two TCP segments.
  bool write_split(std::string_view bytes, std::size_t cut, const std::function<void()>& between);
  void close_notify();
  // The server name the client sent (SNI), "" when none.
  std::string server_name() const;

 private:
  PeerConn& raw_;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

}  // namespace kf_test
