/*
 * Speaks the server side of TLS over an already accepted raw connection, using OpenSSL. A
 * TlsServerContext holds the certificate and key; a TlsServerConn made from it does the handshake
 * in its constructor, and reading or writing makes sense only if that succeeded. OpenSSL keeps a
 * queue of errors per thread, which is emptied after use so that an old failure is not mistaken
 * for one of a later call.
 */
#include "kf_test/tls_peer.hpp"

#include <sys/socket.h>
#include <sys/time.h>


#include <openssl/err.h>

namespace kf_test {

TlsServerContext::TlsServerContext(const std::string& cert_file, const std::string& key_file) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) return;
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  SSL_CTX_set_num_tickets(ctx_, 0);
  ERR_clear_error();
}

TlsServerContext::~TlsServerContext() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

TlsServerConn::TlsServerConn(const TlsServerContext& ctx, PeerConn& raw) : raw_(raw) {
  // Ten seconds bound each blocking receive and send, so a silent client cannot hang the test.
  timeval tv{10, 0};
  ::setsockopt(raw.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(raw.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ssl_ = SSL_new(ctx.get());
  if (ssl_ == nullptr) return;
  // Freeing the SSL object does not close this descriptor. It stays with raw, which must outlive
  // this object.
  SSL_set_fd(ssl_, raw.fd());
  ok_ = SSL_accept(ssl_) == 1;
  ERR_clear_error();
}

TlsServerConn::~TlsServerConn() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ERR_clear_error();
}

std::string TlsServerConn::read_until(std::string_view terminator) {
  std::string out;
  while (!out.ends_with(terminator)) {
    char c;
    // Reading single bytes leaves whatever follows the terminator for the next read. On an error
    // or the end of the stream the partial text is returned, so callers should check how it ends.
    if (SSL_read(ssl_, &c, 1) != 1) break;
    out.push_back(c);
  }
  ERR_clear_error();
  return out;
}

bool TlsServerConn::write(std::string_view bytes) {
  std::size_t done = 0;
  const bool ok = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &done) == 1 && done == bytes.size();
  ERR_clear_error();
  return ok;
}

// cut counts encrypted bytes, not bytes of the message: a cut of 5 sends just the header of the
// first TLS record, then calls between, then sends the rest.
bool TlsServerConn::write_split(std::string_view bytes, std::size_t cut, const std::function<void()>& between) {
  // Records go to a memory BIO, then out over the socket in two pieces.
  BIO* socket_bio = SSL_get_wbio(ssl_);
  // Replacing the write BIO drops a reference to it. The extra one keeps the socket BIO alive
  // until it is put back.
  BIO_up_ref(socket_bio);
  BIO* mem = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl_, mem);
  std::size_t done = 0;
  const bool encrypted = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &done) == 1;
  char* data = nullptr;
  const long len = BIO_get_mem_data(mem, &data);
  // data points into the memory BIO, so the bytes are copied before that BIO is freed.
  const std::string cipher(data, static_cast<std::size_t>(len));
  SSL_set0_wbio(ssl_, socket_bio);  // frees the memory BIO
  ERR_clear_error();
  // A cut at or past the end sends nothing, but the records are already numbered, so the client
  // could not decrypt later ones.
  if (!encrypted || cut >= cipher.size()) return false;
  if (!raw_.write(std::string_view(cipher).substr(0, cut))) return false;
  between();
  return raw_.write(std::string_view(cipher).substr(cut));
}

// Empty when the client named no server in its handshake.
std::string TlsServerConn::server_name() const {
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : "";
}

void TlsServerConn::close_notify() {
  // One call sends the closing alert without waiting for the client's own.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace kf_test
