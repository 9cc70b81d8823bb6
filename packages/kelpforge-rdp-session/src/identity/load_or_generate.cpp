// Loading the device identity: the Keychain, else the fallback file; restore, repair or
// replace the record; store it back to both places; all under the account's lock and the
// identity file lock.

#include <ctime>
#include <mutex>
#include <optional>

#include "failure_text.hpp"
#include "file_load.hpp"
#include "identity_file_lock.hpp"
#include "keychain_store.hpp"
#include "kelpforge_rdp_crypto/suites/kem_x25519_mlkem768.hpp"
#include "kelpforge_rdp_crypto/suites/sig_ed25519_mldsa65.hpp"
#include "kelpforge_rdp_session/identity/account.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/keystore.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/log.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/secret_buffer.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using api::SessionError;
namespace log = kf_core::log;
using kelpforge_rdp_crypto::suites::kem_x25519_mlkem768::X25519MlKem768Kem;
using kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65::Ed25519MlDsa65Sig;
using kf_core::util::SecretBuffer;

using detail::failure;

// The live identity of a current record that holds both secrets. Any failure leaves the
// stored record as it is.
std::expected<LocalIdentityInner, SessionError> restore(const PersistedIdentity& record) {
  // The decoded secret keys, wiped when they go out of scope.
  SecretBuffer kem_bytes;
  SecretBuffer sig_bytes;
  {
    auto kem = kf_core::util::base64_decode(record.kem_sk_b64.view());
    if (!kem) return std::unexpected(failure("kem sk b64: " + kem.error().message()));
    kem_bytes = SecretBuffer(std::move(*kem));
    auto sig = kf_core::util::base64_decode(record.sig_sk_b64.view());
    if (!sig) return std::unexpected(failure("sig sk b64: " + sig.error().message()));
    sig_bytes = SecretBuffer(std::move(*sig));
  }
  auto kem_sk = X25519MlKem768Kem::sk_from_bytes(kem_bytes.span());
  if (!kem_sk) return std::unexpected(failure("kem sk parse: " + kem_sk.error().message()));
  auto sig_sk = Ed25519MlDsa65Sig::sk_from_bytes(sig_bytes.span());
  if (!sig_sk) return std::unexpected(failure("sig sk parse: " + sig_sk.error().message()));

  if (record.chain.empty()) return std::unexpected(failure("persisted chain is empty"));
  if (record.chain.back() != record.bundle) {
    log::warn(kLogTarget, "rdp identity: persisted chain tail does not match current bundle \u2014 using chain tail");
  }
  log::info(kLogTarget, "rdp identity: loaded with stable pubkey_hash");
  return LocalIdentityInner{record.chain.back(), record.chain, std::move(*kem_sk), std::move(*sig_sk)};
}

// Both stores forget the account's record; failures do not matter, a new identity
// overwrites whatever stays.
void delete_both(const IdentityStorage& storage, const std::string& account) {
  (void)delete_from_keystore(storage, account);
  (void)delete_from_file(storage.fallback, account);
}

// The stored record: the Keychain's, else the fallback file's; failures are warned about
// and count as no record.
std::optional<PersistedIdentity> find_record(const IdentityStorage& storage, const std::string& account) {
  auto from_keystore = load_from_keystore(storage, account);
  if (!from_keystore) {
    log::warn(kLogTarget, "rdp identity: keystore read failed; falling back to file",
              {{"error", detail::failure_text(from_keystore.error())}});
  } else if (*from_keystore) {
    log::info(kLogTarget, "rdp identity: loaded from OS keystore");
    return std::move(*from_keystore);
  }

  auto from_file = detail::load_from_file_checked(storage.fallback, account);
  if (!from_file) {
    const auto& failed = from_file.error();
    std::vector<log::Field> fields{{"error", detail::failure_text(failed.error)}};
    // A file that cannot be read is about to be replaced by a new identity: it is kept aside
    // first, under a dated name beside it, so that it can still be recovered.
    if (failed.file_at_fault) {
      auto kept = set_aside_file(storage.fallback, account, std::time(nullptr));
      fields.push_back({"kept_as", kept ? kept->string() : detail::failure_text(kept.error())});
    }
    log::warn(kLogTarget, "rdp identity: file read failed", std::move(fields));
    return std::nullopt;
  }
  if (*from_file) log::info(kLogTarget, "rdp identity: loaded from encrypted-file fallback");
  return std::move(*from_file);
}

// The storage for one load: its Keychain opened once and seen through the identity lock's
// latch, so that once a Keychain call has timed out (or the lock's previous holder met a
// timeout while this load waited) the rest of the load goes on with the file alone, and a
// timeout met here is passed on to the loads of other processes waiting for the lock.
IdentityStorage with_one_keychain(const IdentityStorage& storage, const detail::IdentityFileLock& lock) {
  auto opened = detail::open_keychain_store(storage);
  if (opened && *opened) opened = lock.latch(std::move(*opened));
  IdentityStorage one = storage;
  one.keychain = [opened = std::move(opened)]() { return opened; };
  return one;
}

}  // namespace

std::expected<LocalIdentity, SessionError> LocalIdentity::load_or_generate(std::string_view scope,
                                                                           const IdentityStorage& shared_storage) {
  const std::string account = make_account(scope);
  AccountGuards& guards =
      shared_storage.guards != nullptr ? *shared_storage.guards : account_guards::process_guards();
  const std::shared_ptr<AccountLock> guard = guards.guard_for(account);
  // Both held until this function returns, whichever way it ends: the account's lock within
  // this process, then the lock file against other processes.
  const std::unique_lock held(*guard);
  const auto file_lock =
      detail::IdentityFileLock::acquire(shared_storage.fallback, account, shared_storage.lock_wait);
  if (!file_lock) return std::unexpected(file_lock.error());
  const IdentityStorage storage = with_one_keychain(shared_storage, *file_lock);

  std::optional<LocalIdentityInner> inner;
  if (auto record = find_record(storage, account)) {
    if (!record->is_current()) {
      log::warn(kLogTarget, "rdp identity: legacy (pre-v2) envelope found; deleting and minting fresh",
                {{"prior_version", std::to_string(record->v)}});
      delete_both(storage, account);
    } else if (record->kem_sk_b64.empty() || record->sig_sk_b64.empty()) {
      log::warn(kLogTarget, "rdp identity: v2 envelope missing secrets; treating as fresh");
      delete_both(storage, account);
    } else {
      auto restored = restore(*record);
      if (!restored) return std::unexpected(std::move(restored.error()));
      inner.emplace(std::move(*restored));
    }
  }
  if (!inner) {
    auto minted = mint_fresh();
    if (!minted) return std::unexpected(std::move(minted.error()));
    inner.emplace(std::move(*minted));
  }

  LocalIdentity identity(account, std::move(*inner), storage);
  if (auto stored = identity.persist(); !stored) return std::unexpected(std::move(stored.error()));
  return identity;
}

}  // namespace kelpforge_rdp_session::identity
