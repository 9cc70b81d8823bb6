#pragma once
// The identity record in the Keychain: a generic password item with the service
// "kelpforge-rdp", the account name as account and the record's compact JSON as value.
// Failures read "<step>: <the underlying error's text>", the step being one of
// "keystore open", "keystore read", "keystore parse", "keystore write" and "keystore delete".

#include <expected>
#include <optional>
#include <string_view>

#include "kelpforge_rdp_session/api/session_error.hpp"
#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kelpforge_rdp_session/identity/persisted_identity.hpp"

namespace kelpforge_rdp_session::identity {

// The stored record, or none when there is no item.
std::expected<std::optional<PersistedIdentity>, api::SessionError> load_from_keystore(const IdentityStorage& storage,
                                                                                     std::string_view account);

// Removes the item; a missing item counts as removed.
std::expected<void, api::SessionError> delete_from_keystore(const IdentityStorage& storage, std::string_view account);

// Writes the record to the Keychain and then to the fallback file. A failed file write
// after a good Keychain write is ignored. When the Keychain write fails, a warning is
// emitted and the file alone must succeed; if it fails too, the result is
// "identity persistence: " followed by the file failure's display text.
std::expected<void, api::SessionError> persist_envelope(const IdentityStorage& storage, std::string_view account,
                                                        const PersistedIdentity& record);

}  // namespace kelpforge_rdp_session::identity
