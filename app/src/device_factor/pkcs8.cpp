#include "device_factor/pkcs8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace kelpforge_app_lib::device_factor::pkcs8 {

// The key is written and read here rather than by OpenSSL's ASN.1 code: that code copies the
// private key into buffers of its own and frees some of them without clearing them, so the
// secret would stay behind in freed memory. Here the only copies are the caller's buffer (a
// SecretBuffer) and the scalar (a SecretScalar), both wiped when they go.

namespace {

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kContext0 = 0xA0;  // [0] constructed: attributes, or EC parameters
constexpr std::uint8_t kContext1 = 0xA1;  // [1] constructed: the EC public key
constexpr std::uint8_t kImplicit1 = 0x81;  // [1] primitive: the public key of a version-2 PKCS#8

// The content bytes of the object identifiers id-ecPublicKey (1.2.840.10045.2.1) and
// prime256v1 (1.2.840.10045.3.1.7).
constexpr std::array<std::uint8_t, 7> kEcPublicKeyOid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::array<std::uint8_t, 8> kP256Oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// The PKCS#8 structure of a P-256 key with its public key, as OpenSSL writes it: everything
// but the scalar (at kScalarAt) and the point's coordinates (at kPointAt).
constexpr std::array<std::uint8_t, 138> kTemplate = [] {
  std::array<std::uint8_t, 138> t{};
  constexpr std::uint8_t head[] = {
      0x30, 0x81, 0x87,                                                  // PrivateKeyInfo
      0x02, 0x01, 0x00,                                                  // version 0
      0x30, 0x13,                                                        // AlgorithmIdentifier
      0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,              //   id-ecPublicKey
      0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,        //   prime256v1
      0x04, 0x6D,                                                        // privateKey
      0x30, 0x6B,                                                        //   ECPrivateKey
      0x02, 0x01, 0x01,                                                  //     version 1
      0x04, 0x20,                                                        //     the scalar
  };
  std::size_t at = 0;
  for (std::uint8_t b : head) t[at++] = b;
  at += 32;
  constexpr std::uint8_t tail[] = {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};  // [1] BIT STRING, uncompressed
  for (std::uint8_t b : tail) t[at++] = b;
  return t;
}();
constexpr std::size_t kScalarAt = 36;
constexpr std::size_t kPointAt = 74;

std::unexpected<DeviceFactorError> parse_failure(KeyFault fault) {
  return std::unexpected<DeviceFactorError>(DeviceFactorError::StoredKeyParse{fault});
}

// A reader of DER tag-length-value items within one span.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return at_ == bytes_.size(); }
  std::size_t position() const { return at_; }
  std::optional<std::uint8_t> peek_tag() const {
    if (at_end()) return std::nullopt;
    return bytes_[at_];
  }

  // The content of the next item when its tag is `tag`; none when the tag differs or the
  // header is not definite, minimal DER or runs past the end.
  std::optional<std::span<const std::uint8_t>> item(std::uint8_t tag) {
    if (at_ + 2 > bytes_.size() || bytes_[at_] != tag) return std::nullopt;
    std::size_t at = at_ + 1;
    std::size_t length = bytes_[at++];
    if (length & 0x80) {
      const std::size_t octets = length & 0x7F;
      if (octets == 0 || octets > 2 || at + octets > bytes_.size() || bytes_[at] == 0) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | bytes_[at++];
      if (length < 0x80) return std::nullopt;
    }
    if (length > bytes_.size() - at) return std::nullopt;
    at_ = at + length;
    return bytes_.subspan(at, length);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool equals(std::span<const std::uint8_t> content, std::span<const std::uint8_t> want) {
  return std::ranges::equal(content, want);
}

// A small non-negative INTEGER's value; none for anything else.
std::optional<unsigned> small_integer(Reader& reader) {
  auto content = reader.item(kInteger);
  if (!content || content->size() != 1 || ((*content)[0] & 0x80)) return std::nullopt;
  return (*content)[0];
}

// The ECPrivateKey structure of RFC 5915 inside the PKCS#8 octet string: its scalar.
std::expected<p256::SecretScalar, DeviceFactorError> read_ec_private_key(std::span<const std::uint8_t> bytes) {
  Reader outer(bytes);
  auto body = outer.item(kSequence);
  if (!body || !outer.at_end()) return parse_failure(KeyFault::Unreadable);
  Reader reader(*body);
  if (small_integer(reader) != 1U) return parse_failure(KeyFault::Unreadable);
  auto octets = reader.item(kOctetString);
  if (!octets) return parse_failure(KeyFault::Unreadable);
  if (reader.peek_tag() == kContext0) {
    auto parameters = reader.item(kContext0);
    if (!parameters) return parse_failure(KeyFault::Unreadable);
    Reader named(*parameters);
    auto curve = named.item(kOid);
    if (!curve || !named.at_end() || !equals(*curve, kP256Oid)) return parse_failure(KeyFault::NotP256);
  }
  if (reader.peek_tag() == kContext1) {
    auto public_key = reader.item(kContext1);
    if (!public_key) return parse_failure(KeyFault::Unreadable);
    Reader bits(*public_key);
    if (!bits.item(kBitString) || !bits.at_end()) return parse_failure(KeyFault::Unreadable);
  }
  if (!reader.at_end()) return parse_failure(KeyFault::Unreadable);

  std::span<const std::uint8_t> value = *octets;
  if (value.empty()) return parse_failure(KeyFault::NoPrivateKey);
  while (value.size() > p256::kScalarSize && value.front() == 0) value = value.subspan(1);
  if (value.size() > p256::kScalarSize) return parse_failure(KeyFault::ScalarOutOfRange);
  p256::SecretScalar scalar;
  std::copy(value.begin(), value.end(), scalar.span().end() - static_cast<std::ptrdiff_t>(value.size()));
  if (!p256::is_valid_scalar(scalar.span())) return parse_failure(KeyFault::ScalarOutOfRange);
  return scalar;
}

}  // namespace

std::expected<kf_core::util::SecretBuffer, DeviceFactorError> encode(const p256::SecretScalar& d,
                                                                     const p256::AffinePoint& public_point) {
  kf_core::util::SecretBuffer der(kTemplate.size());
  std::copy(kTemplate.begin(), kTemplate.end(), der.data());
  std::memcpy(der.data() + kScalarAt, d.span().data(), p256::kScalarSize);
  std::memcpy(der.data() + kPointAt, public_point.x.data(), public_point.x.size());
  std::memcpy(der.data() + kPointAt + public_point.x.size(), public_point.y.data(), public_point.y.size());
  return der;
}

std::expected<p256::SecretScalar, DeviceFactorError> decode(std::span<const std::uint8_t> der) {
  Reader whole(der);
  auto info = whole.item(kSequence);
  if (!info) return parse_failure(KeyFault::NotPkcs8);
  if (!whole.at_end()) return parse_failure(KeyFault::TrailingBytes);

  // PrivateKeyInfo (version 0) or OneAsymmetricKey (version 1, RFC 5958).
  Reader reader(*info);
  const auto version = small_integer(reader);
  if (version != 0U && version != 1U) return parse_failure(KeyFault::NotPkcs8);
  auto algorithm = reader.item(kSequence);
  if (!algorithm) return parse_failure(KeyFault::NotPkcs8);
  auto private_key = reader.item(kOctetString);
  if (!private_key) return parse_failure(KeyFault::NotPkcs8);
  if (reader.peek_tag() == kContext0 && !reader.item(kContext0)) return parse_failure(KeyFault::NotPkcs8);
  if (reader.peek_tag() == kImplicit1 && !reader.item(kImplicit1)) return parse_failure(KeyFault::NotPkcs8);
  if (!reader.at_end()) return parse_failure(KeyFault::NotPkcs8);

  Reader identifier(*algorithm);
  auto oid = identifier.item(kOid);
  if (!oid) return parse_failure(KeyFault::NotPkcs8);
  if (!equals(*oid, kEcPublicKeyOid)) return parse_failure(KeyFault::NotEc);
  auto curve = identifier.item(kOid);
  if (!curve || !identifier.at_end() || !equals(*curve, kP256Oid)) return parse_failure(KeyFault::NotP256);

  return read_ec_private_key(*private_key);
}

}  // namespace kelpforge_app_lib::device_factor::pkcs8
