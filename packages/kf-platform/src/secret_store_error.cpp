#include "kf_platform/secret_store_error.hpp"

#include <utility>

#include <fmt/core.h>

namespace kf_platform {

SecretStoreError SecretStoreError::no_storage_access(std::string detail) {
  return SecretStoreError(Kind::NoStorageAccess, std::move(detail), {});
}

SecretStoreError SecretStoreError::timed_out(std::string waited) {
  return SecretStoreError(Kind::NoStorageAccess, "did not answer within " + waited, {}, true);
}

SecretStoreError SecretStoreError::platform_failure(std::string detail) {
  return SecretStoreError(Kind::PlatformFailure, std::move(detail), {});
}

SecretStoreError SecretStoreError::bad_encoding() { return SecretStoreError(Kind::BadEncoding, {}, {}); }

SecretStoreError SecretStoreError::invalid_attribute(std::string attribute, std::string reason) {
  return SecretStoreError(Kind::InvalidAttribute, std::move(attribute), std::move(reason));
}

std::string SecretStoreError::message() const {
  switch (kind_) {
    case Kind::NoStorageAccess: return fmt::format("Couldn't access platform secure storage: {}", detail_);
    case Kind::PlatformFailure: return fmt::format("Platform secure storage failure: {}", detail_);
    case Kind::BadEncoding: return "Data is not UTF-8 encoded";
    case Kind::InvalidAttribute: return fmt::format("Attribute {} is invalid: {}", detail_, reason_);
  }
  return "Platform secure storage failure: unknown error";
}

}  // namespace kf_platform
