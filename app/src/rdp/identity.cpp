#include "rdp/identity.hpp"

#include <memory>
#include <utility>

namespace kelpforge_app_lib::rdp::identity {
namespace {

using OpenedStore = std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError>;

}  // namespace

IdentityStorage identity_storage(const SecretStoreChoice& choice) {
  IdentityStorage storage;
  switch (choice.kind) {
    case SecretStoreChoice::Kind::System: {
      std::shared_ptr<kf_platform::SecretStore> service =
          kf_platform::make_secret_service_store({choice.service_timeout});
      storage.keychain = [service]() -> OpenedStore { return service; };
      break;
    }
    case SecretStoreChoice::Kind::Memory: {
      std::shared_ptr<kf_platform::SecretStore> memory = kf_platform::make_memory_secret_store();
      storage.keychain = [memory]() -> OpenedStore { return memory; };
      break;
    }
    case SecretStoreChoice::Kind::Unavailable: {
      std::shared_ptr<kf_platform::SecretStore> unavailable = kf_platform::make_unavailable_secret_store();
      storage.keychain = [unavailable]() -> OpenedStore { return unavailable; };
      break;
    }
    case SecretStoreChoice::Kind::Directory:
      storage.keychain = [dir = choice.dir]() -> OpenedStore {
        auto opened = kf_platform::make_file_secret_store(dir);
        if (!opened) return std::unexpected(opened.error());
        return std::shared_ptr<kf_platform::SecretStore>(std::move(*opened));
      };
      break;
  }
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
