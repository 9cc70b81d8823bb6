#pragma once
// The device factor's items in the credential store, all under kKeychainService. A missing
// item is no error; a store failure is DeviceFactorError::Store, which shows the store's text.
//
// An item with an empty value counts as missing: a keyring that dies while it stores an item
// can leave it so, and nothing was ever handed out from such an item (a new item is read back
// before its value is used, kr_set_kept).

#include <expected>
#include <optional>
#include <string_view>

#include "device_factor/error.hpp"
#include "kf_platform/secret_store.hpp"

namespace kelpforge_app_lib::device_factor {

// The item's value; none when there is no item or its value is empty.
std::expected<std::optional<kf_core::util::SecretBuffer>, DeviceFactorError> kr_get(kf_platform::SecretStore& store,
                                                                                    std::string_view account);

// Creates the item or replaces its value.
std::expected<void, DeviceFactorError> kr_set(kf_platform::SecretStore& store, std::string_view account,
                                              std::string_view text);

// kr_set, then the item read back: a value that is not `text` (an empty one, above all) fails
// with kNotKept, so that a new key or fingerprint is used only once the store has kept it.
std::expected<void, DeviceFactorError> kr_set_kept(kf_platform::SecretStore& store, std::string_view account,
                                                   std::string_view text);

// The store's detail when a new item did not read back as written.
inline constexpr std::string_view kNotKept = "the stored item did not keep its value";

}  // namespace kelpforge_app_lib::device_factor
