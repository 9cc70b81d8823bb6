#pragma once
// This machine's device identity as the remote-desktop commands use it: the current bundle,
// the chain behind it and the two secret keys. Every load reads the stored record (the
// Keychain, else the fallback file), repairs or replaces it, and stores the identity back to
// both places before handing it out; nothing stays in memory between loads.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelpforge_rdp_crypto/os_random.hpp"
#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kelpforge_rdp_session/identity/persisted_identity.hpp"

namespace kelpforge_rdp_session::identity {

// The target of the identity store's diagnostic events.
inline constexpr std::string_view kLogTarget = "kelpforge_rdp_session::identity";

// Validity of a freshly minted bundle: 730 days.
inline constexpr std::uint64_t kValiditySeconds = 63'072'000;

// The key material; its secret keys wipe themselves when destroyed.
struct LocalIdentityInner {
  IdentityBundle current;
  std::vector<IdentityBundle> chain;  // oldest first; the last element is `current`
  HybridKemSecretKey kem_sk;
  HybridSigSecretKey sig_sk;
};

// A new identity: a KEM key pair, a signature key pair, a bundle valid from `now` (seconds
// since the Unix epoch) for 730 days, and a chain of that one bundle. Failures:
// "keygen kem: {}", "keygen sig: {}" with the crypto error's text.
std::expected<LocalIdentityInner, api::SessionError> mint_fresh();
std::expected<LocalIdentityInner, api::SessionError> mint_fresh(const kelpforge_rdp_crypto::os_random::RandomSource& random,
                                                                std::uint64_t now);

// The system clock in whole seconds since the Unix epoch; 0 before the epoch.
std::uint64_t unix_now();

class LocalIdentity {
 public:
  LocalIdentity(std::string account, LocalIdentityInner inner, IdentityStorage storage);

  // Loads the identity of make_account(scope), minting one when nothing usable is stored,
  // and stores it again; the account's lock is held for the whole sequence. Failures are
  // SessionError::Identity: a current record that cannot be restored ("kem sk b64: {}",
  // "sig sk b64: {}", "kem sk parse: {}", "sig sk parse: {}", "persisted chain is empty"),
  // mint_fresh's, and "identity persistence: {}" when neither store can be written.
  static std::expected<LocalIdentity, api::SessionError> load_or_generate(std::string_view scope,
                                                                          const IdentityStorage& storage = {});

  const std::string& account() const { return account_; }

  IdentityBundle current_bundle() const;
  std::vector<IdentityBundle> chain() const;
  // The current bundle's pubkey hash, 64 lowercase hex digits; "<hash-error>" when it
  // cannot be computed.
  std::string pubkey_hash_hex() const;
  // (valid_from, valid_until) of the current bundle.
  std::pair<std::uint64_t, std::uint64_t> validity_window() const;
  // (kem_alg_id, sig_alg_id) of the current bundle.
  std::pair<std::string, std::string> alg_ids() const;

  // Stores a snapshot of the identity in the Keychain and the fallback file
  // (persist_envelope); the storage work runs without the inner lock.
  std::expected<void, api::SessionError> persist() const;

 private:
  struct Shared {
    explicit Shared(LocalIdentityInner value) : inner(std::move(value)) {}
    mutable std::mutex mutex;  // held only to copy values out
    LocalIdentityInner inner;
  };

  std::string account_;
  std::shared_ptr<Shared> shared_;
  IdentityStorage storage_;
};

}  // namespace kelpforge_rdp_session::identity
