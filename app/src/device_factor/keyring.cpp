#include "device_factor/keyring.hpp"

#include "device_factor/names.hpp"

namespace kelpforge_app_lib::device_factor {

std::expected<std::optional<kf_platform::SecretText>, std::string> kr_get(kf_platform::SecretStore& store,
                                                                          std::string_view account) {
  auto item = store.get(kKeychainService, account);
  if (!item) return std::unexpected(item.error().message());
  return std::move(*item);
}

std::expected<void, std::string> kr_set(kf_platform::SecretStore& store, std::string_view account,
                                        std::string_view text) {
  if (auto stored = store.set(kKeychainService, account, text); !stored) {
    return std::unexpected(stored.error().message());
  }
  return {};
}

}  // namespace kelpforge_app_lib::device_factor
