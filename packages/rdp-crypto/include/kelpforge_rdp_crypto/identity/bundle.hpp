#pragma once
// The public half of the device identity: a plain, comparable value with its canonical
// byte encoding, its pubkey hash and its JSON form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_rdp_crypto/error.hpp"
#include "kf_core/util/json.hpp"

namespace kelpforge_rdp_crypto::identity::bundle {

// The canonical encoding may not be longer than this.
inline constexpr std::size_t kMaxCanonicalSize = 16384;

struct IdentityBundle {
  std::uint32_t version = 0;
  std::string kem_alg_id;
  std::string sig_alg_id;
  std::vector<std::uint8_t> public_key_kem;
  std::vector<std::uint8_t> public_key_sig;
  std::uint64_t valid_from = 0;
  std::uint64_t valid_until = 0;
  std::optional<std::vector<std::uint8_t>> signature_by_previous;

  // A bundle with these values and no previous-bundle signature.
  static IdentityBundle create(std::uint32_t version, std::string kem_alg_id, std::string sig_alg_id,
                               std::vector<std::uint8_t> public_key_kem, std::vector<std::uint8_t> public_key_sig,
                               std::uint64_t valid_from, std::uint64_t valid_until);

  // The fields in declared order with signature_by_previous treated as absent: version as
  // 4 bytes little-endian, texts and byte strings as an 8-byte little-endian length and
  // their bytes, the two times as 8 bytes little-endian, then one 0 byte. Fails with
  // CryptoError::Serialization, before writing anything, when longer than 16,384 bytes.
  std::expected<std::vector<std::uint8_t>, CryptoError> canonical_bytes_for_hash() const;

  // SHA-256 of the canonical encoding.
  std::expected<std::array<std::uint8_t, 32>, CryptoError> pubkey_hash() const;

  // Compact JSON with the eight keys in declared order; byte strings as arrays of numbers,
  // an absent signature as null.
  std::string to_json() const;
  kf_core::util::json::OrderedValue to_json_value() const;

  // Reads the JSON form: keys in any order, unknown keys ignored, all eight required
  // (null for "signature_by_previous" means absent), a byte string as an array of numbers
  // 0-255 or as a string whose raw bytes are taken, no key twice. The error is the JSON
  // reader's text.
  static std::expected<IdentityBundle, std::string> from_json(std::string_view text);
  // The same from an already parsed value (whose parser has refused duplicate keys).
  static std::expected<IdentityBundle, std::string> from_json_value(const kf_core::util::json::Value& value);

  bool operator==(const IdentityBundle&) const = default;
};

}  // namespace kelpforge_rdp_crypto::identity::bundle
