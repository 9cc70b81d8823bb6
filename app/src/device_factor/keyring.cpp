/*
 * Reads and writes the device factor's items under one service name, wrapping store errors as
 * DeviceFactorError::Store. kr_set_kept chains kr_set and kr_get, so its check follows the same
 * rule for empty values as an ordinary read.
 */
#include "device_factor/keyring.hpp"

#include "device_factor/names.hpp"

namespace kelpforge_app_lib::device_factor {

std::expected<std::optional<kf_core::util::SecretBuffer>, DeviceFactorError> kr_get(kf_platform::SecretStore& store,
                                                                                    std::string_view account) {
  auto item = store.get(kKeychainService, account);
  if (!item) return std::unexpected(DeviceFactorError::Store{item.error()});
  // The outer test finds an item, the inner one its length; a zero-length value becomes an empty
  // optional, not an error.
  if (*item && (*item)->size() == 0) return std::optional<kf_core::util::SecretBuffer>();
  return std::move(*item);
}

std::expected<void, DeviceFactorError> kr_set(kf_platform::SecretStore& store, std::string_view account,
                                              std::string_view text) {
  if (auto stored = store.set(kKeychainService, account, text); !stored) {
    return std::unexpected(DeviceFactorError::Store{stored.error()});
  }
  return {};
}

std::expected<void, DeviceFactorError> kr_set_kept(kf_platform::SecretStore& store, std::string_view account,
                                                   std::string_view text) {
  if (auto stored = kr_set(store, account, text); !stored) return stored;
  auto kept = kr_get(store, account);
  if (!kept) return std::unexpected(kept.error());
  // An empty `text` always ends here, since kr_get reports it as none. The item is left in the
  // store on a mismatch.
  if (!*kept || (*kept)->view() != text) {
    return std::unexpected(DeviceFactorError::Store{kf_platform::SecretStoreError::platform_failure(std::string(kNotKept))});
  }
  return {};
}

}  // namespace kelpforge_app_lib::device_factor
