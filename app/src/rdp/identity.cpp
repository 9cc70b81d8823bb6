#include "rdp/identity.hpp"

#include <memory>
#include <utility>

namespace kelpforge_app_lib::rdp::identity {
namespace {

using OpenedStore = std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError>;

}  // namespace

IdentityStorage identity_storage(std::shared_ptr<kf_platform::SecretStore> keychain,
                                 std::chrono::milliseconds lock_wait) {
  IdentityStorage storage;
  storage.keychain = [keychain = std::move(keychain)]() -> OpenedStore { return keychain; };
  storage.lock_wait = lock_wait;
  return storage;
}

IdentityStorage identity_storage(const SecretStoreChoice& choice) {
  switch (choice.kind) {
    case SecretStoreChoice::Kind::System:
      return identity_storage(kf_platform::make_secret_service_store({choice.service_timeout}), choice.service_timeout);
    case SecretStoreChoice::Kind::Memory:
      return identity_storage(kf_platform::make_memory_secret_store(), choice.service_timeout);
    case SecretStoreChoice::Kind::Unavailable:
      return identity_storage(kf_platform::make_unavailable_secret_store(), choice.service_timeout);
    case SecretStoreChoice::Kind::Directory: break;
  }
  IdentityStorage storage;
  storage.lock_wait = choice.service_timeout;
  storage.keychain = [dir = choice.dir]() -> OpenedStore {
    auto opened = kf_platform::make_file_secret_store(dir);
    if (!opened) return std::unexpected(opened.error());
    return std::shared_ptr<kf_platform::SecretStore>(std::move(*opened));
  };
  return storage;
}

IdentityStorage identity_storage(const kf_webview::AppHandle& app) {
  if (auto registered = app.state<IdentityStorage>()) return *registered;
  return identity_storage(secret_store_choice(app));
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
