#pragma once
// The application's entry to this machine's device identity: the identity store's loader with
// the application identifier as the account's scope, its failures as the remote-desktop
// error (code "crypto_error").

#include <expected>
#include <string_view>

#include "config/app_context.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_platform/secret_store_choice.hpp"
#include "kf_webview/app_handle.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::identity {

using kelpforge_rdp_session::identity::IdentityStorage;
using kelpforge_rdp_session::identity::LocalIdentity;

// The scope of the identity's Keychain account, "pq-identity-v1:ai.kelpforge.app".
inline constexpr std::string_view kIdentityScope = config::kIdentifier;

// The identity storage whose Keychain comes from `keychains`, for every load through it (a
// composition hands its device identity the source it hands its device-factor key, so that
// both see one store). The fallback file lies under the XDG data home; the account locks are
// the process's; the identity lock between processes is waited for at most the source's
// service timeout.
IdentityStorage identity_storage(const kf_platform::SecretStoreSource& keychains);

// The same over a source of its own for a credential-store choice: the Secret Service with
// the choice's timeout (the product), a directory of item files, a store that is never
// available, or one in memory. A memory store made here lives as long as the returned value,
// so every load through a separate value starts with an empty Keychain and finds the identity
// in the fallback file.
IdentityStorage identity_storage(const kf_platform::SecretStoreChoice& choice);

// The storage of this composition: the IdentityStorage registered in the shared-state
// registry (the composition registers one over its credential store; tests may register their
// own), else identity_storage() of the registered choice (the Secret Service when there is
// none).
IdentityStorage identity_storage(const kf_webview::AppHandle& app);

// Loads (or creates and stores) the device identity; one call per command call.
std::expected<LocalIdentity, error::RdpError> load_or_generate(const kf_webview::AppHandle& app);
std::expected<LocalIdentity, error::RdpError> load_or_generate(const IdentityStorage& storage);

}  // namespace kelpforge_app_lib::rdp::identity
