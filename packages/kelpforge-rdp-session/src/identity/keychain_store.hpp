#pragma once
// Opening the Keychain an identity storage names.

#include <expected>
#include <memory>

#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kf_platform/secret_store.hpp"

namespace kelpforge_rdp_session::identity::detail {

// The storage's own Keychain opener, or the desktop's Secret Service when it names none.
std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError> open_keychain_store(
    const IdentityStorage& storage);

}  // namespace kelpforge_rdp_session::identity::detail
