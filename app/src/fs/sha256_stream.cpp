/*
 * Hashes pieces through an OpenSSL context kept out of the header: construct, update repeatedly,
 * then finish once.
 */
#include "fs/sha256_stream.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <new>

#include "kf_core/util/hex.hpp"

namespace kelpforge_app_lib::fs {

struct Sha256Stream::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

// Defined here because destroying the unique_ptr needs the complete Context.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Sets length to 32 for SHA-256, which gives 64 hex characters.
  EVP_DigestFinal_ex(context_->ctx, digest, &length);
  return kf_core::util::hex_lower(std::span<const std::uint8_t>(digest, length));
}

}  // namespace kelpforge_app_lib::fs
