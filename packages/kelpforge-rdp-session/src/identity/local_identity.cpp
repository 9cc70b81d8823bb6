/*
 * Mints new device identities and guards the live one. mint_fresh makes a KEM and a signature key
 * pair and puts the public halves into a bundle, which is also the sole entry of the new chain. A
 * LocalIdentity keeps this state behind one mutex: its accessors hand out copies made under the
 * lock, and persist builds a record under the lock, then passes it to persist_envelope.
 */
#include "kelpforge_rdp_session/identity/local_identity.hpp"

#include <chrono>
#include <limits>

#include "kelpforge_rdp_crypto/suites/kem_x25519_mlkem768.hpp"
#include "kelpforge_rdp_crypto/suites/sig_ed25519_mldsa65.hpp"
#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"
#include "kelpforge_rdp_session/identity/keystore.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using api::SessionError;
namespace kem_suite = kelpforge_rdp_crypto::suites::kem_x25519_mlkem768;
namespace sig_suite = kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65;

constexpr std::uint32_t kBundleVersion = 1;

}  // namespace

std::uint64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the cast would wrap to a huge time; it
  // is reported as 0 instead.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<LocalIdentityInner, SessionError> mint_fresh() {
  return mint_fresh(kelpforge_rdp_crypto::os_random::fill, unix_now());
}

std::expected<LocalIdentityInner, SessionError> mint_fresh(const kelpforge_rdp_crypto::os_random::RandomSource& random,
                                                           std::uint64_t now) {
  auto kem = kem_suite::X25519MlKem768Kem::keypair(random);
  if (!kem) return std::unexpected(SessionError::Identity{"keygen kem: " + kem.error().message()});
  auto sig = sig_suite::Ed25519MlDsa65Sig::keypair(random);
  if (!sig) return std::unexpected(SessionError::Identity{"keygen sig: " + sig.error().message()});

  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping. The test subtracts from the maximum because the sum itself
  // could overflow: with now at kMax it would come out as kValiditySeconds - 1, a window that ends
  // long before it starts.
  const std::uint64_t valid_until = now > kMax - kValiditySeconds ? kMax : now + kValiditySeconds;
  auto bundle = IdentityBundle::create(kBundleVersion, std::string(kem_suite::kAlgorithmId),
                                       std::string(sig_suite::kAlgorithmId), std::move(kem->public_key),
                                       std::move(sig->public_key), now, valid_until);
  // The chain takes its copy here, before the next statement moves the bundle away.
  std::vector<IdentityBundle> chain{bundle};
  return LocalIdentityInner{std::move(bundle), std::move(chain), std::move(kem->secret_key),
                            std::move(sig->secret_key)};
}

// The state and its mutex sit in a separate allocation, so the identity can be returned by value
// although a mutex cannot be moved.
LocalIdentity::LocalIdentity(std::string account, LocalIdentityInner inner, IdentityStorage storage)
    : account_(std::move(account)),
      shared_(std::make_shared<Shared>(std::move(inner))),
      storage_(std::move(storage)) {}

IdentityBundle LocalIdentity::current_bundle() const {
  std::scoped_lock held(shared_->mutex);
  return shared_->inner.current;
}

std::vector<IdentityBundle> LocalIdentity::chain() const {
  std::scoped_lock held(shared_->mutex);
  return shared_->inner.chain;
}

// current_bundle takes and releases the mutex, so the hash is computed on a copy without holding
// it. A failed hash yields the placeholder text, not an error, so callers must not assume
// hexadecimal digits.
std::string LocalIdentity::pubkey_hash_hex() const {
  auto hash = identity::pubkey_hash_hex(current_bundle());
  return hash ? std::move(*hash) : std::string("<hash-error>");
}

// Both ends are read under one lock, so they belong to the same bundle.
std::pair<std::uint64_t, std::uint64_t> LocalIdentity::validity_window() const {
  std::scoped_lock held(shared_->mutex);
  return {shared_->inner.current.valid_from, shared_->inner.current.valid_until};
}

std::pair<std::string, std::string> LocalIdentity::alg_ids() const {
  std::scoped_lock held(shared_->mutex);
  return {shared_->inner.current.kem_alg_id, shared_->inner.current.sig_alg_id};
}

// The mutex is held only while the record is built; the slower Keychain and file writes run after
// its release and do not hold up the accessors.
std::expected<void, SessionError> LocalIdentity::persist() const {
  std::optional<PersistedIdentity> record;
  {
    std::scoped_lock held(shared_->mutex);
    const auto& inner = shared_->inner;
    record = PersistedIdentity::from_live(inner.current, inner.chain, inner.kem_sk, inner.sig_sk);
  }
  return persist_envelope(storage_, account_, *record);
}

}  // namespace kelpforge_rdp_session::identity
