/*
 * Converts the identity between its live form and the JSON text that is stored. from_live encodes
 * the secret keys and derives a rotation history from the chain, and to_json writes the record
 * out; from_json parses such a text back, stopping at the first member that is missing or
 * malformed. The secrets are handled apart from the other members in both directions: they are
 * appended straight to a buffer of precomputed size when written, and moved out of the parsed
 * value before anything else when read.
 */
#include "kelpforge_rdp_session/identity/persisted_identity.hpp"

#include <utility>

#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/json_record.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace json = kf_core::util::json;
using kelpforge_rdp_crypto::suites::kem_x25519_mlkem768::X25519MlKem768Kem;
using kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65::Ed25519MlDsa65Sig;
using kf_core::util::SecretBuffer;

std::string missing(std::string_view key) { return json::missing_field_text(key); }

// Gives a pointer into `object`, or null when the key is absent, so that each caller decides
// whether absence is an error.
json::Value* member(json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
const json::Value* member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// One bad element fails the whole list. An empty array is accepted here and gives an empty vector;
// restore is where an empty chain is refused.
std::expected<std::vector<IdentityBundle>, std::string> read_bundles(const json::Value& v) {
  if (!v.is_array()) return std::unexpected("invalid type: " + json::describe(v) + ", expected a sequence");
  std::vector<IdentityBundle> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto bundle = IdentityBundle::from_json_value(item);
    if (!bundle) return std::unexpected(bundle.error());
    out.push_back(std::move(*bundle));
  }
  return out;
}

// Takes a secret string member out of the parsed value; the value keeps no copy.
std::expected<SecretBuffer, std::string> take_secret(json::Value& object, std::string_view key) {
  json::Value* m = member(object, key);
  // An absent secret is not a parse error: it gives an empty buffer, which load_or_generate later
  // treats as a reason to mint a new identity.
  if (!m) return SecretBuffer();
  if (!m->is_string()) return std::unexpected("invalid type: " + json::describe(*m) + ", expected a string");
  return SecretBuffer(std::move(m->get_ref<std::string&>()));
}

// Wipes the secret members that are still in the parsed value (a read that failed early).
void wipe_secrets(json::Value& object) {
  for (std::string_view key : {"kem_sk_b64", "sig_sk_b64"}) {
    // Members that are absent or not strings are skipped, so this can run after any outcome of the
    // read.
    if (json::Value* m = member(object, key); m && m->is_string()) kf_core::util::wipe(m->get_ref<std::string&>());
  }
}

// JSON string literal of `text`: quotes, backslashes and control characters escaped; every
// other byte as it is.
std::size_t json_string_size(std::string_view text) {
  // Counts the bytes append_json_string will write, starting with the two quotes. The two
  // functions must treat each byte alike, since to_json reserves its buffer from this count. For
  // the two characters a" the result is 2 + 1 + 2 = 5.
  std::size_t size = 2;
  // Bytes are taken as unsigned; with a signed char, those from 0x80 up would be negative and pass
  // for control characters in the test below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
      size += 2;
    } else if (c < 0x20) {
      size += 6;
    } else {
      size += 1;
    }
  }
  return size;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0f]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// Summarises one bundle of the chain: its position, public key hash, validity window and signature
// key. The hash is the only step that can fail, and its error is passed on.
std::expected<RotationHistoryEntry, api::SessionError> RotationHistoryEntry::from_bundle(std::uint32_t chain_index,
                                                                                         const IdentityBundle& bundle) {
  auto hash = pubkey_hash_hex(bundle);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return RotationHistoryEntry{chain_index, std::move(*hash), bundle.valid_from, bundle.valid_until,
                              bundle.public_key_sig};
}

json::OrderedValue RotationHistoryEntry::to_json_value() const {
  json::OrderedValue v = json::OrderedValue::object();
  v["chain_index"] = chain_index;
  v["hash_hex"] = hash_hex;
  v["valid_from"] = valid_from;
  v["valid_until"] = valid_until;
  json::OrderedValue key = json::OrderedValue::array();
  // The key is stored as an array of numbers, one per byte, not as base64 like the secrets.
  for (auto b : public_key_sig) key.push_back(b);
  v["public_key_sig"] = std::move(key);
  return v;
}

// All five members are required, and the first that is missing or of the wrong kind ends the read
// with its error.
std::expected<RotationHistoryEntry, std::string> RotationHistoryEntry::from_json_value(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::not_a_record_text(value, "RotationHistoryEntry"));
  RotationHistoryEntry entry;
  const auto* index = member(value, "chain_index");
  if (!index) return std::unexpected(missing("chain_index"));
  auto n = json::read_u32(*index);
  if (!n) return std::unexpected(n.error());
  entry.chain_index = *n;

  const auto* hash = member(value, "hash_hex");
  if (!hash) return std::unexpected(missing("hash_hex"));
  auto text = json::read_string(*hash);
  if (!text) return std::unexpected(text.error());
  entry.hash_hex = std::move(*text);

  // Each key is paired with a pointer to the field it fills, so both times go through the same
  // checks.
  for (auto [key, field] : {std::pair{"valid_from", &entry.valid_from}, std::pair{"valid_until", &entry.valid_until}}) {
    const auto* m = member(value, key);
    if (!m) return std::unexpected(missing(key));
    auto t = json::read_u64(*m);
    if (!t) return std::unexpected(t.error());
    *field = *t;
  }

  const auto* key = member(value, "public_key_sig");
  if (!key) return std::unexpected(missing("public_key_sig"));
  auto bytes = json::read_bytes(*key);
  if (!bytes) return std::unexpected(bytes.error());
  entry.public_key_sig = std::move(*bytes);
  return entry;
}

// Copies the public parts and encodes the secret keys. It takes no lock itself;
// LocalIdentity::persist calls it with the mutex held, so bundle, chain and keys match.
PersistedIdentity PersistedIdentity::from_live(const IdentityBundle& bundle, const std::vector<IdentityBundle>& chain,
                                               const HybridKemSecretKey& kem_sk, const HybridSigSecretKey& sig_sk) {
  PersistedIdentity record;
  record.v = kCurrentVersion;
  record.bundle = bundle;
  record.chain = chain;
  {
    // The stored forms wipe themselves when this block ends.
    const auto kem_bytes = X25519MlKem768Kem::sk_to_bytes(kem_sk);
    const auto sig_bytes = Ed25519MlDsa65Sig::sk_to_bytes(sig_sk);
    record.kem_sk_b64 = SecretBuffer(kf_core::util::base64_encode(kem_bytes.span()));
    record.sig_sk_b64 = SecretBuffer(kf_core::util::base64_encode(sig_bytes.span()));
  }
  record.rotation_history.reserve(chain.size());
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto entry = RotationHistoryEntry::from_bundle(static_cast<std::uint32_t>(i), chain[i]);
    // A bundle that cannot be hashed is left out instead of failing the record, so the history may
    // be shorter than the chain. The entries keep their chain positions: if the second of three
    // fails, the indexes are 0 and 2.
    if (entry) record.rotation_history.push_back(std::move(*entry));
  }
  return record;
}

// Joins the text by hand instead of building one JSON value, so that the secrets are not copied
// into a value on the way. The public parts are serialised first, because their lengths are needed
// to size the buffer.
SecretBuffer PersistedIdentity::to_json() const {
  const std::string bundle_json = bundle.to_json();
  std::vector<std::string> chain_json;
  chain_json.reserve(chain.size());
  for (const auto& b : chain) chain_json.push_back(b.to_json());
  json::OrderedValue history = json::OrderedValue::array();
  for (const auto& entry : rotation_history) history.push_back(entry.to_json_value());
  const std::string history_json = json::dump(history);
  const std::string version = std::to_string(v);

  static constexpr std::string_view kV = "{\"v\":";
  static constexpr std::string_view kBundle = ",\"bundle\":";
  static constexpr std::string_view kChain = ",\"chain\":[";
  // Starts with the bracket that closes the chain array opened by kChain, so the two pieces must
  // stay paired.
  static constexpr std::string_view kKem = "],\"kem_sk_b64\":";
  static constexpr std::string_view kSig = ",\"sig_sk_b64\":";
  static constexpr std::string_view kHistory = ",\"rotation_history\":";

  // Sized up front, so the buffer that receives the secrets never moves.
  std::size_t size = kV.size() + version.size() + kBundle.size() + bundle_json.size() + kChain.size() + kKem.size() +
                     json_string_size(kem_sk_b64.view()) + kSig.size() + json_string_size(sig_sk_b64.view()) +
                     kHistory.size() + history_json.size() + 1;
  // One extra byte per element pays for its comma. Three bundles need only two commas, so the
  // reserve is then one byte larger than the text; it must not be smaller. The closing brace is
  // the 1 in the sum above.
  for (const auto& c : chain_json) size += c.size() + 1;

  std::string out;
  // Without enough room an append would move the text to a new block and free the old one with key
  // material still in it. A member added to the output must therefore be added to the size as
  // well.
  out.reserve(size);
  out.append(kV).append(version).append(kBundle).append(bundle_json).append(kChain);
  for (std::size_t i = 0; i < chain_json.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(chain_json[i]);
  }
  out.append(kKem);
  append_json_string(out, kem_sk_b64.view());
  out.append(kSig);
  append_json_string(out, sig_sk_b64.view());
  out.append(kHistory).append(history_json).push_back('}');
  return SecretBuffer(std::move(out));
}

// Gives either a complete record or an error text. It does not judge the version: a record with an
// old one is returned like any other, and load_or_generate checks is_current. The early return for
// a value that is not an object skips the wipe, as such a value has no secret members.
std::expected<PersistedIdentity, std::string> PersistedIdentity::from_json(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  json::Value& value = *parsed;
  if (!value.is_object()) return std::unexpected(json::not_a_record_text(value, "PersistedIdentity"));
  // Reads every member; the secrets are moved out first so that no failure leaves a copy.
  auto read = [&]() -> std::expected<PersistedIdentity, std::string> {
    PersistedIdentity record;
    // If this member is a number, say, the read ends here with sig_sk_b64 still in the parsed
    // value; the wipe after the read clears it.
    auto kem = take_secret(value, "kem_sk_b64");
    if (!kem) return std::unexpected(kem.error());
    record.kem_sk_b64 = std::move(*kem);
    auto sig = take_secret(value, "sig_sk_b64");
    if (!sig) return std::unexpected(sig.error());
    record.sig_sk_b64 = std::move(*sig);

    // A record without "v" takes this version; one with "v" must hold a valid 32-bit number.
    record.v = kVersionWhenAbsent;
    if (const auto* v = member(std::as_const(value), "v")) {
      auto n = json::read_u32(*v);
      if (!n) return std::unexpected(n.error());
      record.v = *n;
    }

    const auto* bundle = member(std::as_const(value), "bundle");
    if (!bundle) return std::unexpected(missing("bundle"));
    auto current = IdentityBundle::from_json_value(*bundle);
    if (!current) return std::unexpected(current.error());
    record.bundle = std::move(*current);

    const auto* chain = member(std::as_const(value), "chain");
    if (!chain) return std::unexpected(missing("chain"));
    auto bundles = read_bundles(*chain);
    if (!bundles) return std::unexpected(bundles.error());
    record.chain = std::move(*bundles);

    // Unlike bundle and chain, the history may be absent and is then left empty. When present it
    // must be an array, and one bad entry fails the whole record.
    if (const auto* history = member(std::as_const(value), "rotation_history")) {
      if (!history->is_array()) {
        return std::unexpected("invalid type: " + json::describe(*history) + ", expected a sequence");
      }
      for (const auto& item : *history) {
        auto entry = RotationHistoryEntry::from_json_value(item);
        if (!entry) return std::unexpected(entry.error());
        record.rotation_history.push_back(std::move(*entry));
      }
    }
    return record;
  };
  // The read is a lambda so that each of its early returns still comes back here and passes
  // through the wipe. The record owns its own buffers by then, so wiping the parsed value does not
  // touch its secrets.
  auto record = read();
  wipe_secrets(value);
  return record;
}

}  // namespace kelpforge_rdp_session::identity
