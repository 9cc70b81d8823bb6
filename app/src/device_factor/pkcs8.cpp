#include "device_factor/pkcs8.hpp"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <array>
#include <cstring>

#include "device_factor/openssl_handles.hpp"

namespace kelpforge_app_lib::device_factor::pkcs8 {

namespace {

constexpr const char* kGroupName = "prime256v1";

struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
// The private key sits in the secure block (BN_secure_new), which OSSL_PARAM_free clears.
struct ParamsFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamsFree>;

std::unexpected<DeviceFactorError> encode_failure() {
  return std::unexpected<DeviceFactorError>(DeviceFactorError::KeyEncode{ossl::take_reason()});
}

std::unexpected<DeviceFactorError> parse_failure(KeyFault fault) {
  ERR_clear_error();
  return std::unexpected<DeviceFactorError>(DeviceFactorError::StoredKeyParse{fault});
}

}  // namespace

std::expected<kf_core::util::SecretBuffer, DeviceFactorError> encode(const p256::SecretScalar& d,
                                                                     const p256::AffinePoint& public_point) {
  std::array<std::uint8_t, 65> encoded_point{};
  encoded_point[0] = 0x04;
  std::memcpy(encoded_point.data() + 1, public_point.x.data(), 32);
  std::memcpy(encoded_point.data() + 33, public_point.y.data(), 32);

  ossl::Bn priv(BN_secure_new());
  if (!priv || BN_bin2bn(d.span().data(), static_cast<int>(d.span().size()), priv.get()) == nullptr) {
    return encode_failure();
  }
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded_point.data(),
                                       encoded_point.size()) != 1) {
    return encode_failure();
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw_key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw_key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return encode_failure();
  }
  ossl::Pkey key(raw_key);
  ossl::Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return encode_failure();
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (length <= 0) return encode_failure();
  kf_core::util::SecretBuffer der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) != length) return encode_failure();
  return der;
}

std::expected<p256::SecretScalar, DeviceFactorError> decode(std::span<const std::uint8_t> der) {
  const unsigned char* in = der.data();
  ossl::Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(der.size())));
  if (!info) return parse_failure(KeyFault::NotPkcs8);
  if (in != der.data() + der.size()) return parse_failure(KeyFault::TrailingBytes);

  ossl::Pkey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return parse_failure(KeyFault::Unreadable);
  if (EVP_PKEY_is_a(key.get(), "EC") != 1) return parse_failure(KeyFault::NotEc);
  std::array<char, 64> group{};
  std::size_t group_length = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(),
                                     &group_length) != 1 ||
      std::string_view(group.data(), group_length) != kGroupName) {
    return parse_failure(KeyFault::NotP256);
  }
  BIGNUM* raw_priv = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw_priv) != 1) {
    return parse_failure(KeyFault::NoPrivateKey);
  }
  ossl::Bn priv(raw_priv);
  p256::SecretScalar scalar;
  if (BN_is_negative(priv.get()) ||
      BN_bn2binpad(priv.get(), scalar.span().data(), static_cast<int>(scalar.span().size())) < 0 ||
      !p256::is_valid_scalar(scalar.span())) {
    return parse_failure(KeyFault::ScalarOutOfRange);
  }
  return scalar;
}

}  // namespace kelpforge_app_lib::device_factor::pkcs8
