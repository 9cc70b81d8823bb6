#pragma once
// The device factor's items in the credential store, all under kKeychainService. A missing
// item is no error; a store failure is its display text ("Couldn't access platform secure
// storage: {}", "Platform secure storage failure: {}", "Data is not UTF-8 encoded").

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kf_platform/secret_store.hpp"

namespace kelpforge_app_lib::device_factor {

std::expected<std::optional<kf_platform::SecretText>, std::string> kr_get(kf_platform::SecretStore& store,
                                                                          std::string_view account);

// Creates the item or replaces its value.
std::expected<void, std::string> kr_set(kf_platform::SecretStore& store, std::string_view account,
                                        std::string_view text);

}  // namespace kelpforge_app_lib::device_factor
