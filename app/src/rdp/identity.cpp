/*
 * Builds the identity storage from a credential-store source, a store choice or the app's
 * registered state, and loads the device identity through it. Each overload hands on to a more
 * specific one: an app handle yields a storage or a choice, a choice becomes a source, and a
 * source supplies the keychain opener and the lock wait.
 */
#include "rdp/identity.hpp"

#include <utility>

namespace kelpforge_app_lib::rdp::identity {

IdentityStorage identity_storage(const kf_platform::SecretStoreSource& keychains) {
  IdentityStorage storage;
  // The closure holds its own copy of the source, so the storage may outlive the argument.
  storage.keychain = [keychains] { return keychains.open(); };
  storage.lock_wait = keychains.service_timeout();
  return storage;
}

IdentityStorage identity_storage(const kf_platform::SecretStoreChoice& choice) {
  return identity_storage(kf_platform::SecretStoreSource(choice));
}

IdentityStorage identity_storage(const kf_webview::AppHandle& app) {
  if (auto registered = app.state<IdentityStorage>()) return *registered;
  auto choice = app.state<kf_platform::SecretStoreChoice>();
  return identity_storage(choice ? *choice : kf_platform::SecretStoreChoice{});
}

std::expected<LocalIdentity, error::RdpError> load_or_generate(const kf_webview::AppHandle& app) {
  return load_or_generate(identity_storage(app));
}

std::expected<LocalIdentity, error::RdpError> load_or_generate(const IdentityStorage& storage) {
  auto identity = LocalIdentity::load_or_generate(kIdentityScope, storage);
  if (!identity) return std::unexpected(error::RdpError::from(std::move(identity.error())));
  return std::move(*identity);
}

}  // namespace kelpforge_app_lib::rdp::identity
