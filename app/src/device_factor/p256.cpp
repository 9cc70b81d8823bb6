/*
 * Draws P-256 secret scalars, computes their public points and signs messages with them. To sign,
 * the message digest is reduced modulo the group order n, NonceStream turns key and digest into a
 * reproducible nonce candidate, and r and s are computed from it modulo n. A candidate that is out
 * of range, or that gives a zero r or s, advances the stream and the next one is tried. Each call
 * builds its own group and contexts; what calls share is OpenSSL's error queue, which is emptied
 * when a library step fails.
 */
#include "device_factor/p256.hpp"

#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <utility>

#include "device_factor/openssl_handles.hpp"
#include "device_factor/os_random.hpp"
#include "kf_core/util/wipe.hpp"

namespace kelpforge_app_lib::device_factor::p256 {

namespace {

constexpr std::size_t kHashSize = SHA256_DIGEST_LENGTH;
// Attempts before giving up on a draw or a nonce; each attempt fails with probability below
// 2^-32, so the limit only guards against a broken random source or library.
constexpr int kMaxAttempts = 64;

ossl::Group p256_group() { return ossl::Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

// Null when OpenSSL cannot allocate, so callers must test the result. The flag asks OpenSSL to
// take its constant-time paths in the routines that honour it.
ossl::Bn secret_bn(std::span<const std::uint8_t> bytes) {
  ossl::Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (bn) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

// The HMAC-SHA-256 state of RFC 6979 section 3.2: K and V, wiped on destruction.
class NonceStream {
 public:
  // Steps b to g for the key bytes x and the reduced hash octets h.
  NonceStream(std::span<const std::uint8_t, 32> x, std::span<const std::uint8_t, 32> h) {
    v_.fill(0x01);
    k_.fill(0x00);
    reseed(0x00, x, h);
    // This pass starts from the K and V the first one left, so the two cannot be swapped or
    // merged. Each pass hashes 97 bytes: V, the tag, x and h.
    reseed(0x01, x, h);
  }
  NonceStream(const NonceStream&) = delete;
  NonceStream& operator=(const NonceStream&) = delete;
  ~NonceStream() {
    kf_core::util::wipe(k_.data(), k_.size());
    kf_core::util::wipe(v_.data(), v_.size());
  }

  // Once an HMAC fails this stays false, even if later ones succeed, so one test after next() also
  // covers the constructor and reject().
  bool ok() const { return ok_; }

  // Step h.2: V = HMAC_K(V); the candidate is V (qlen equals hlen for P-256 and SHA-256).
  std::span<const std::uint8_t, 32> next() {
    mac(v_, v_);
    // A view of v_ itself, not a copy: the next call to next() or reject() overwrites the bytes.
    return v_;
  }

  // Step h.3: K = HMAC_K(V || 0x00), V = HMAC_K(V).
  void reject() {
    std::array<std::uint8_t, 33> input{};
    std::copy(v_.begin(), v_.end(), input.begin());
    input[32] = 0x00;
    mac(input, k_);
    mac(v_, v_);
    kf_core::util::wipe(input.data(), input.size());
  }

 private:
  // K = HMAC_K(V || tag || x || h), V = HMAC_K(V).
  void reseed(std::uint8_t tag, std::span<const std::uint8_t, 32> x, std::span<const std::uint8_t, 32> h) {
    std::array<std::uint8_t, 32 + 1 + 32 + 32> input{};
    auto at = std::copy(v_.begin(), v_.end(), input.begin());
    *at++ = tag;
    at = std::copy(x.begin(), x.end(), at);
    std::copy(h.begin(), h.end(), at);
    mac(input, k_);
    mac(v_, v_);
    kf_core::util::wipe(input.data(), input.size());
  }

  void mac(std::span<const std::uint8_t> input, std::array<std::uint8_t, 32>& out) {
    // HMAC writes to a local buffer because out may be the same array as the input, as in mac(v_,
    // v_), or the key k_ that is in use.
    std::array<std::uint8_t, kHashSize> result{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), k_.data(), static_cast<int>(k_.size()), input.data(), input.size(), result.data(),
             &length) == nullptr ||
        length != kHashSize) {
      ok_ = false;
    }
    out = result;
    kf_core::util::wipe(result.data(), result.size());
  }

  std::array<std::uint8_t, 32> k_{};
  std::array<std::uint8_t, 32> v_{};
  bool ok_ = true;
};

std::unexpected<DeviceFactorError> library_failure() {
  return std::unexpected<DeviceFactorError>(DeviceFactorError::Signing{ossl::take_reason()});
}

}  // namespace

// A library failure also reads as false, so the caller cannot tell it from a scalar out of range;
// the error queue is cleared because no reason is reported.
bool is_valid_scalar(std::span<const std::uint8_t, kScalarSize> d) {
  const auto group = p256_group();
  ossl::Bn value = secret_bn(d);
  if (!group || !value) {
    ERR_clear_error();
    return false;
  }
  return !BN_is_zero(value.get()) && BN_cmp(value.get(), EC_GROUP_get0_order(group.get())) < 0;
}

std::expected<SecretScalar, DeviceFactorError> random_scalar() {
  SecretScalar candidate;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (auto drawn = fill_os_random(candidate.span()); !drawn) return std::unexpected(drawn.error());
    // A value outside 1..n-1 is thrown away and all 32 bytes are drawn again; reducing it modulo n
    // instead would make small scalars slightly more likely.
    if (is_valid_scalar(candidate.span())) return candidate;
  }
  return std::unexpected(DeviceFactorError::NoValidScalar{});
}

std::optional<AffinePoint> public_point(const SecretScalar& d) {
  const auto group = p256_group();
  ossl::BnCtx ctx(BN_CTX_new());
  ossl::Bn scalar = secret_bn(d.span());
  if (!group || !ctx || !scalar) {
    ERR_clear_error();
    return std::nullopt;
  }
  // A scalar of 0 or n multiplies to the point at infinity, which has no affine coordinates, so
  // that test comes before the coordinates are read.
  ossl::Point point(EC_POINT_new(group.get()));
  ossl::Bn x(BN_new());
  ossl::Bn y(BN_new());
  if (!point || !x || !y || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), point.get()) == 1 ||
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  AffinePoint out;
  // Pads on the left with zeros to the full 32 bytes, so a short coordinate keeps its fixed width.
  if (BN_bn2binpad(x.get(), out.x.data(), static_cast<int>(out.x.size())) < 0 ||
      BN_bn2binpad(y.get(), out.y.data(), static_cast<int>(out.y.size())) < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

std::expected<Signature, DeviceFactorError> sign_deterministic(const SecretScalar& d, std::span<const std::uint8_t> message) {
  const auto group = p256_group();
  ossl::BnCtx ctx(BN_CTX_new());
  if (!group || !ctx) return library_failure();
  const BIGNUM* order = EC_GROUP_get0_order(group.get());

  std::array<std::uint8_t, kHashSize> digest{};
  SHA256(message.data(), message.size(), digest.data());

  // z = bits2int(H(m)) mod n; its 32-byte form is bits2octets(H(m)).
  ossl::Bn z(BN_bin2bn(digest.data(), static_cast<int>(digest.size()), nullptr));
  ossl::Bn priv = secret_bn(d.span());
  ossl::BnMont mont(BN_MONT_CTX_new());
  // The digest can be n or more: a digest of n + 5 becomes z = 5. Both the nonce derivation and
  // the modular addition below need the reduced value.
  if (!z || !priv || !mont || BN_nnmod(z.get(), z.get(), order, ctx.get()) != 1 ||
      BN_MONT_CTX_set(mont.get(), order, ctx.get()) != 1) {
    return library_failure();
  }
  std::array<std::uint8_t, 32> z_octets{};
  if (BN_bn2binpad(z.get(), z_octets.data(), static_cast<int>(z_octets.size())) < 0) return library_failure();

  // d in Montgomery form, and n - 2 for the inverse by Fermat's little theorem.
  ossl::Bn priv_mont(BN_new());
  // The exponent n - 2 works because n is prime. With 7 in place of n and k = 3, 3^5 = 243 leaves
  // 5, and 3 * 5 = 15 leaves 1.
  ossl::Bn order_minus_2(BN_dup(order));
  if (!priv_mont || !order_minus_2 || BN_to_montgomery(priv_mont.get(), priv.get(), mont.get(), ctx.get()) != 1 ||
      BN_sub_word(order_minus_2.get(), 2) != 1) {
    return library_failure();
  }

  NonceStream nonces(d.span(), z_octets);
  ossl::Point big_r(EC_POINT_new(group.get()));
  ossl::Bn k(BN_new());
  ossl::Bn k_inv(BN_new());
  ossl::Bn r(BN_new());
  ossl::Bn s(BN_new());
  ossl::Bn t(BN_new());
  if (!big_r || !k || !k_inv || !r || !s || !t) return library_failure();
  // Set once, before the loop, since every attempt loads its candidate into this same object.
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const auto candidate = nonces.next();
    if (!nonces.ok()) return library_failure();
    if (BN_bin2bn(candidate.data(), static_cast<int>(candidate.size()), k.get()) == nullptr) return library_failure();
    if (BN_is_zero(k.get()) || BN_cmp(k.get(), order) >= 0) {
      nonces.reject();
      continue;
    }
    // r = x(kG) mod n
    if (EC_POINT_mul(group.get(), big_r.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), big_r.get(), r.get(), nullptr, ctx.get()) != 1 ||
        BN_nnmod(r.get(), r.get(), order, ctx.get()) != 1) {
      return library_failure();
    }
    // s = k^-1 (z + r d) mod n; the products with secrets are Montgomery multiplications.
    if (BN_mod_exp_mont_consttime(k_inv.get(), k.get(), order_minus_2.get(), order, ctx.get(), mont.get()) != 1 ||
        BN_mod_mul_montgomery(t.get(), r.get(), priv_mont.get(), mont.get(), ctx.get()) != 1 ||
        BN_mod_add_quick(t.get(), t.get(), z.get(), order) != 1 ||
        BN_to_montgomery(t.get(), t.get(), mont.get(), ctx.get()) != 1 ||
        BN_mod_mul_montgomery(s.get(), k_inv.get(), t.get(), mont.get(), ctx.get()) != 1) {
      return library_failure();
    }
    // ECDSA does not allow a zero r or s. The stream must move on first, and the following pass
    // overwrites all the working numbers.
    if (BN_is_zero(r.get()) || BN_is_zero(s.get())) {
      nonces.reject();
      continue;
    }
    Signature signature{};
    if (BN_bn2binpad(r.get(), signature.data(), 32) < 0 || BN_bn2binpad(s.get(), signature.data() + 32, 32) < 0) {
      return library_failure();
    }
    return signature;
  }
  return std::unexpected(DeviceFactorError::NoUsableNonce{});
}

}  // namespace kelpforge_app_lib::device_factor::p256
