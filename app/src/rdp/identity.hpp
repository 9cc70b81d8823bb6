#pragma once
// The application's entry to this machine's device identity: the identity store's loader with
// the application identifier as the account's scope, its failures as the remote-desktop
// error (code "crypto_error").

#include <chrono>
#include <expected>
#include <memory>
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

// The identity storage for a credential-store choice: the Secret Service with the choice's
// timeout (the product), a
// directory of item files (opened on every use), a store that is never available, or one in
// memory. A memory store made here lives as long as the returned value, so every load through
// a separate value starts with an empty Keychain and finds the identity in the fallback file.
// The fallback file lies under the XDG data home; the account locks are the process's; the
// identity lock between processes is waited for at most the choice's service timeout.
IdentityStorage identity_storage(const kf_platform::SecretStoreChoice& choice);

// The identity storage over one given Keychain, used by every load through it (a composition
// shares its Secret Service store this way, so that all its commands see one connection and
// what the store learnt of a silent service).
// The identity lock between processes is waited for no longer than `lock_wait`.
IdentityStorage identity_storage(std::shared_ptr<kf_platform::SecretStore> keychain,
                                 std::chrono::milliseconds lock_wait = kf_platform::kDefaultSecretServiceTimeout);

// The storage of this composition: an IdentityStorage registered in the shared-state
// registry when there is one (the headless harness may register one to keep a memory
// Keychain for its whole run), else identity_storage() of the composition's registered
// choice (the Secret Service when there is none).
IdentityStorage identity_storage(const kf_webview::AppHandle& app);

// Loads (or creates and stores) the device identity; one call per command call.
std::expected<LocalIdentity, error::RdpError> load_or_generate(const kf_webview::AppHandle& app);
std::expected<LocalIdentity, error::RdpError> load_or_generate(const IdentityStorage& storage);

}  // namespace kelpforge_app_lib::rdp::identity
