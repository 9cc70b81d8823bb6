#include <fmt/core.h>

#include "kf_platform/secret_store.hpp"

namespace kf_platform {

std::expected<std::unique_ptr<SecretStore>, SecretStoreError> open_secret_store(std::string_view setting,
                                                                              SecretServiceOptions service) {
  if (setting == "memory") return make_memory_secret_store();
  if (setting == "none") return make_unavailable_secret_store();
  if (setting == "secret-service") return make_secret_service_store(service);
  if (setting.empty()) return std::unexpected(SecretStoreError::no_storage_access("no secret store was named"));
  return make_file_secret_store(std::filesystem::path(setting));
}

}  // namespace kf_platform
