// The identity record in the Keychain, and the write of both stores.

#include "kelpforge_rdp_session/identity/keystore.hpp"

#include "failure_text.hpp"
#include "keychain_store.hpp"
#include "kelpforge_rdp_session/identity/account.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/log.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using api::SessionError;

// Puts the failing step before the cause: step "keystore read" with text "no reply" gives
// "keystore read: no reply".
SessionError step_failure(std::string_view step, const std::string& text) {
  return SessionError::Identity{std::string(step) + ": " + text};
}

// Turns both an opener's error and a null store into a SessionError, so that the callers below can
// dereference the result without a null check of their own.
std::expected<std::shared_ptr<kf_platform::SecretStore>, SessionError> open_keychain(const IdentityStorage& storage) {
  auto opened = detail::open_keychain_store(storage);
  if (!opened) return std::unexpected(step_failure("keystore open", opened.error().message()));
  if (!*opened) return std::unexpected(step_failure("keystore open", "no store"));
  return std::move(*opened);
}

}  // namespace

namespace detail {

std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError> open_keychain_store(
    const IdentityStorage& storage) {
  if (storage.keychain) return storage.keychain();
  return std::shared_ptr<kf_platform::SecretStore>(kf_platform::make_secret_service_store());
}

}  // namespace detail

// Has three outcomes: a record, an empty optional when the Keychain holds no item for the account,
// and an error when the Keychain cannot be opened or read or its item does not parse. find_record
// turns to the fallback file on both of the last two, but warns only on the error.
std::expected<std::optional<PersistedIdentity>, SessionError> load_from_keystore(const IdentityStorage& storage,
                                                                                std::string_view account) {
  auto store = open_keychain(storage);
  if (!store) return std::unexpected(std::move(store.error()));
  auto item = (*store)->get(kKeychainService, account);
  if (!item) return std::unexpected(step_failure("keystore read", item.error().message()));
  if (!*item) return std::optional<PersistedIdentity>();
  auto record = PersistedIdentity::from_json((*item)->view());
  if (!record) return std::unexpected(step_failure("keystore parse", record.error()));
  return std::optional<PersistedIdentity>(std::move(*record));
}

std::expected<void, SessionError> delete_from_keystore(const IdentityStorage& storage, std::string_view account) {
  auto store = open_keychain(storage);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto removed = (*store)->remove(kKeychainService, account); !removed) {
    return std::unexpected(step_failure("keystore delete", removed.error().message()));
  }
  return {};
}

// Tries the Keychain first, then writes the file whatever came of it. The call fails only when
// both writes fail; the error returned is then the file's, and the Keychain's is found only in the
// log.
std::expected<void, SessionError> persist_envelope(const IdentityStorage& storage, std::string_view account,
                                                   const PersistedIdentity& record) {
  auto keychain_write = [&]() -> std::expected<void, SessionError> {
    auto store = open_keychain(storage);
    if (!store) return std::unexpected(std::move(store.error()));
    // This text carries both secret keys, so it lives in a SecretBuffer inside the lambda and is
    // gone before the file write starts.
    const kf_core::util::SecretBuffer text = record.to_json();
    if (auto stored = (*store)->set(kKeychainService, account, text.view()); !stored) {
      return std::unexpected(step_failure("keystore write", stored.error().message()));
    }
    return {};
  };

  auto written = keychain_write();
  if (written) {
    // The Keychain holds the identity; the mirror is best effort.
    (void)save_to_file(storage.fallback, account, record);
    return {};
  }
  kf_core::log::warn(kLogTarget, "rdp identity: keystore write failed; using file only",
                     {{"error", detail::failure_text(written.error())}});
  // Here the file is the only place left for the identity, so unlike the mirror write above its
  // failure is returned to the caller.
  if (auto saved = save_to_file(storage.fallback, account, record); !saved) {
    return std::unexpected(SessionError::Identity{"identity persistence: " + saved.error().message()});
  }
  return {};
}

}  // namespace kelpforge_rdp_session::identity
