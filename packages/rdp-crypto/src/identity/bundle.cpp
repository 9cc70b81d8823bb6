/*
 * Converts an identity bundle to its canonical bytes, to the hash of those bytes, and to and from
 * JSON. The canonical path works out the exact length first, refuses a bundle over the limit, then
 * writes the fields in a fixed order; the hash is taken over that result. The JSON path writes all
 * the keys and reads them back one by one, stopping at the first error. The previous-bundle
 * signature travels in the JSON but does not affect the canonical bytes or the hash.
 */
#include "kelpforge_rdp_crypto/identity/bundle.hpp"

#include "kf_core/util/json_record.hpp"
#include "kf_core/util/sha256.hpp"

namespace kelpforge_rdp_crypto::identity::bundle {
namespace {

namespace json = kf_core::util::json;

// a + b, or nullopt when the sum does not fit.
std::optional<std::size_t> checked_add(std::size_t a, std::size_t b) {
  // Compares by subtraction, because a + b could already have wrapped around.
  if (b > SIZE_MAX - a) return std::nullopt;
  return a + b;
}

// The exact length of the canonical encoding of the fields, the signature left out.
std::optional<std::size_t> canonical_size(const IdentityBundle& b) {
  // The fixed part is 53 bytes: the version (4), four length prefixes (32), two times (16) and the
  // closing 0 byte. With two 17-character ids and keys of 1216 and 1984 bytes the total is 3287.
  std::optional<std::size_t> size = 4 + 8 + 8 + 8 + 8 + 8 + 8 + 1;
  for (std::size_t part : {b.kem_alg_id.size(), b.sig_alg_id.size(), b.public_key_kem.size(), b.public_key_sig.size()}) {
    size = checked_add(*size, part);
    if (!size) return std::nullopt;
  }
  return size;
}

// Lowest byte first: 1216 (0x04C0) in 8 bytes is C0 04 and six zeros. bytes must not exceed 8,
// since a shift by 64 or more is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Serves both texts and byte vectors. The length prefix keeps neighbouring fields apart: "ab" then
// "c" encodes differently from "a" then "bc".
template <class Bytes>
void put_bytes(std::vector<std::uint8_t>& out, const Bytes& bytes) {
  put_le(out, bytes.size(), 8);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

json::OrderedValue bytes_to_json(const std::vector<std::uint8_t>& bytes) {
  json::OrderedValue array = json::OrderedValue::array();
  for (auto b : bytes) array.push_back(b);
  return array;
}

}  // namespace

IdentityBundle IdentityBundle::create(std::uint32_t version, std::string kem_alg_id, std::string sig_alg_id,
                                      std::vector<std::uint8_t> public_key_kem,
                                      std::vector<std::uint8_t> public_key_sig, std::uint64_t valid_from,
                                      std::uint64_t valid_until) {
  // The values are matched to the fields by position, so this list must follow the declared order;
  // swapping the two ids, keys or times would still compile.
  return IdentityBundle{version,     std::move(kem_alg_id), std::move(sig_alg_id), std::move(public_key_kem),
                        std::move(public_key_sig), valid_from, valid_until, std::nullopt};
}

std::expected<std::vector<std::uint8_t>, CryptoError> IdentityBundle::canonical_bytes_for_hash() const {
  const auto size = canonical_size(*this);
  if (!size || *size > kMaxCanonicalSize) return std::unexpected<CryptoError>(CryptoError::Serialization{});
  std::vector<std::uint8_t> out;
  out.reserve(*size);
  put_le(out, version, 4);
  put_bytes(out, kem_alg_id);
  put_bytes(out, sig_alg_id);
  put_bytes(out, public_key_kem);
  put_bytes(out, public_key_sig);
  put_le(out, valid_from, 8);
  put_le(out, valid_until, 8);
  out.push_back(0);  // the signature is never part of the encoding
  // Ties canonical_size to the writes above: a field added to only one of them makes the encoding
  // fail instead of giving a wrong length.
  if (out.size() != *size) return std::unexpected<CryptoError>(CryptoError::Serialization{});
  return out;
}

// Fails only when the encoding does, and passes that error on. Bundles that differ only in
// signature_by_previous have the same hash.
std::expected<std::array<std::uint8_t, 32>, CryptoError> IdentityBundle::pubkey_hash() const {
  auto bytes = canonical_bytes_for_hash();
  if (!bytes) return std::unexpected(bytes.error());
  return kf_core::util::sha256(*bytes);
}

json::OrderedValue IdentityBundle::to_json_value() const {
  json::OrderedValue v = json::OrderedValue::object();
  v["version"] = version;
  v["kem_alg_id"] = kem_alg_id;
  v["sig_alg_id"] = sig_alg_id;
  v["public_key_kem"] = bytes_to_json(public_key_kem);
  v["public_key_sig"] = bytes_to_json(public_key_sig);
  v["valid_from"] = valid_from;
  v["valid_until"] = valid_until;
  // The key is written even without a signature, because from_json_value requires it. An empty
  // signature becomes an empty array, which keeps it distinct from null.
  v["signature_by_previous"] = signature_by_previous ? bytes_to_json(*signature_by_previous) : json::OrderedValue();
  return v;
}

std::string IdentityBundle::to_json() const { return json::dump(to_json_value()); }

std::expected<IdentityBundle, std::string> IdentityBundle::from_json(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return from_json_value(*value);
}

std::expected<IdentityBundle, std::string> IdentityBundle::from_json_value(const json::Value& value) {
  auto record = json::RecordReader::open_object(value, "IdentityBundle");
  if (!record) return std::unexpected(record.error());
  IdentityBundle b;

  auto version = record->required(0, "version", json::read_u32);
  if (!version) return std::unexpected(version.error());
  b.version = *version;

  // Field positions follow the declared order: the ids take 1 and 2, the keys 3 and 4, the times 5
  // and 6, which leaves 7 for the signature.
  std::size_t index = 1;
  // Each pair joins a JSON key to a pointer into b, so the value read lands directly in its field.
  for (auto [key, field] : {std::pair{"kem_alg_id", &b.kem_alg_id}, std::pair{"sig_alg_id", &b.sig_alg_id}}) {
    auto text = record->required(index++, key, json::read_string);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }

  for (auto [key, field] :
       {std::pair{"public_key_kem", &b.public_key_kem}, std::pair{"public_key_sig", &b.public_key_sig}}) {
    auto bytes = record->required(index++, key, json::read_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    *field = std::move(*bytes);
  }

  for (auto [key, field] : {std::pair{"valid_from", &b.valid_from}, std::pair{"valid_until", &b.valid_until}}) {
    auto n = record->required(index++, key, json::read_u64);
    if (!n) return std::unexpected(n.error());
    *field = *n;
  }

  // Must be present; null means none.
  auto sig = record->required(index, "signature_by_previous");
  if (!sig) return std::unexpected(sig.error());
  if (!(*sig)->is_null()) {
    auto bytes = json::read_bytes(**sig);
    if (!bytes) return std::unexpected(bytes.error());
    b.signature_by_previous = std::move(*bytes);
  }
  // Reached only when all eight fields were read; an earlier failure returns its error and drops
  // the partly filled bundle.
  return b;
}

}  // namespace kelpforge_rdp_crypto::identity::bundle
