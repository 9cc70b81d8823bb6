/*
 * Guards a secret store's public calls: service and account are checked before the matching read,
 * write or erase hook of the concrete store runs. A bad argument returns its error without
 * reaching the hook. Values must be UTF-8 both ways, so set checks before writing and get checks
 * after reading.
 */
#include "kf_platform/secret_store.hpp"

#include <utility>

#include "utf8.hpp"

namespace kf_platform {
namespace {

using kf_core::util::SecretBuffer;

std::expected<void, SecretStoreError> check_attribute(std::string_view name, std::string_view value) {
  if (!detail::is_utf8(value)) return std::unexpected(SecretStoreError::invalid_attribute(std::string(name), "not UTF-8 text"));
  // NUL is valid UTF-8, so it needs its own check: a store that passes the text on as a C string
  // would cut "a\0b" to "a" and address another item.
  if (value.find('\0') != std::string_view::npos) {
    return std::unexpected(SecretStoreError::invalid_attribute(std::string(name), "contains a NUL character"));
  }
  return {};
}

std::expected<void, SecretStoreError> check_item(std::string_view service, std::string_view account) {
  if (auto ok = check_attribute("service", service); !ok) return ok;
  return check_attribute("account", account);
}

}  // namespace

std::expected<std::optional<SecretBuffer>, SecretStoreError> SecretStore::get(std::string_view service,
                                                                              std::string_view account) {
  if (auto ok = check_item(service, account); !ok) return std::unexpected(ok.error());
  auto value = read(service, account);
  if (!value) return std::unexpected(value.error());
  // A missing item is an empty optional, which skips this check and is returned as success.
  if (*value && !detail::is_utf8((*value)->view())) return std::unexpected(SecretStoreError::bad_encoding());
  return value;
}

std::expected<void, SecretStoreError> SecretStore::set(std::string_view service, std::string_view account,
                                                       std::string_view value) {
  if (auto ok = check_item(service, account); !ok) return ok;
  if (!detail::is_utf8(value)) return std::unexpected(SecretStoreError::bad_encoding());
  return write(service, account, value);
}

std::expected<bool, SecretStoreError> SecretStore::remove(std::string_view service, std::string_view account) {
  if (auto ok = check_item(service, account); !ok) return std::unexpected(ok.error());
  return erase(service, account);
}

}  // namespace kf_platform
