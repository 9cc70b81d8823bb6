#pragma once
// The stored form of the device identity: one JSON record, kept as the Keychain item's value
// and, encrypted, in the fallback file.
//
//   {"v":2,"bundle":{..},"chain":[{..}],"kem_sk_b64":"..","sig_sk_b64":"..","rotation_history":[..]}
//
// Reading: "bundle" and "chain" are required; "v" defaults to 1, the two secrets to "" and
// "rotation_history" to []; unknown keys are ignored; null where a string or array belongs
// and a key given twice fail the read. A record whose "v" is 2 or more is current, any other
// is a legacy record.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kelpforge_rdp_crypto/identity/bundle.hpp"
#include "kelpforge_rdp_crypto/suites/kem_x25519_mlkem768.hpp"
#include "kelpforge_rdp_crypto/suites/sig_ed25519_mldsa65.hpp"
#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/secret_buffer.hpp"

namespace kelpforge_rdp_session::identity {

using kelpforge_rdp_crypto::identity::bundle::IdentityBundle;
using kelpforge_rdp_crypto::suites::kem_x25519_mlkem768::HybridKemSecretKey;
using kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65::HybridSigSecretKey;

// A summary of one chain element, in the record's "rotation_history":
//   {"chain_index":0,"hash_hex":"..","valid_from":..,"valid_until":..,"public_key_sig":[..]}
// All five members are required when read; "public_key_sig" may also be a JSON string,
// whose bytes are taken.
struct RotationHistoryEntry {
  std::uint32_t chain_index = 0;
  std::string hash_hex;
  std::uint64_t valid_from = 0;
  std::uint64_t valid_until = 0;
  std::vector<std::uint8_t> public_key_sig;

  // The entry for the bundle at `chain_index`; fails ("hash: ...") when its pubkey hash
  // cannot be computed.
  static std::expected<RotationHistoryEntry, api::SessionError> from_bundle(std::uint32_t chain_index,
                                                                            const IdentityBundle& bundle);

  kf_core::util::json::OrderedValue to_json_value() const;
  // The error is the JSON reader's text.
  static std::expected<RotationHistoryEntry, std::string> from_json_value(const kf_core::util::json::Value& value);

  bool operator==(const RotationHistoryEntry&) const = default;
};

struct PersistedIdentity {
  static constexpr std::uint32_t kCurrentVersion = 2;
  static constexpr std::uint32_t kVersionWhenAbsent = 1;

  std::uint32_t v = kCurrentVersion;
  IdentityBundle bundle;
  std::vector<IdentityBundle> chain;  // oldest first
  // The two secret keys in their stored form, standard Base64 with padding; wiped when
  // the record is destroyed.
  kf_core::util::SecretBuffer kem_sk_b64;
  kf_core::util::SecretBuffer sig_sk_b64;
  std::vector<RotationHistoryEntry> rotation_history;

  // The record of a live identity: "v" 2, copies of the bundle and the chain, both secret
  // keys encoded, and one history entry per chain element (an element whose hash cannot be
  // computed gets none; the others keep their positions).
  static PersistedIdentity from_live(const IdentityBundle& bundle, const std::vector<IdentityBundle>& chain,
                                     const HybridKemSecretKey& kem_sk, const HybridSigSecretKey& sig_sk);

  [[nodiscard]] bool is_current() const { return v >= kCurrentVersion; }

  // Compact JSON with the members in the order above. It holds the secret keys, so it is
  // handed out as text that wipes itself.
  kf_core::util::SecretBuffer to_json() const;
  // The error is the JSON reader's text; it never quotes the secrets.
  static std::expected<PersistedIdentity, std::string> from_json(std::string_view text);
};

}  // namespace kelpforge_rdp_session::identity
