#pragma once
// The device factor's items in the credential store, all under kKeychainService. A missing
// item is no error; a store failure is DeviceFactorError::Store, which shows the store's text.

#include <expected>
#include <optional>
#include <string_view>

#include "device_factor/error.hpp"
#include "kf_platform/secret_store.hpp"

namespace kelpforge_app_lib::device_factor {

std::expected<std::optional<kf_core::util::SecretBuffer>, DeviceFactorError> kr_get(kf_platform::SecretStore& store,
                                                                                    std::string_view account);

// Creates the item or replaces its value.
std::expected<void, DeviceFactorError> kr_set(kf_platform::SecretStore& store, std::string_view account,
                                              std::string_view text);

}  // namespace kelpforge_app_lib::device_factor
