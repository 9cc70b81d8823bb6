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

IdentityStorage identity_storage(const kf_platform::SecretStoreChoice& choice) {
  if (!choice.opened_per_use()) {
    if (auto kept = kf_platform::open_secret_store(choice)) {
      return identity_storage(std::shared_ptr<kf_platform::SecretStore>(std::move(*kept)), choice.service_timeout);
    }
  }
  IdentityStorage storage;
  storage.lock_wait = choice.service_timeout;
  storage.keychain = [choice]() -> OpenedStore {
    auto opened = kf_platform::open_secret_store(choice);
    if (!opened) return std::unexpected(opened.error());
    return std::shared_ptr<kf_platform::SecretStore>(std::move(*opened));
  };
  return storage;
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
