/*
 * Renders a SecretStoreError as text for people: message() visits the error's current alternative,
 * and the matching overload of Text words it.
 */
#include "kf_platform/secret_store_error.hpp"

#include <fmt/core.h>

namespace kf_platform {
namespace {

struct Text {
  std::string operator()(const SecretStoreError::NoStorageAccess& e) const {
    return fmt::format("Couldn't access platform secure storage: {}", e.detail);
  }
  std::string operator()(const SecretStoreError::TimedOut& e) const {
    // A timeout is worded as a store out of reach: waited "10000 ms" gives "Couldn't access
    // platform secure storage: did not answer within 10000 ms".
    return (*this)(SecretStoreError::NoStorageAccess{"did not answer within " + e.waited});
  }
  std::string operator()(const SecretStoreError::PlatformFailure& e) const {
    return fmt::format("Platform secure storage failure: {}", e.detail);
  }
  std::string operator()(const SecretStoreError::BadEncoding&) const { return "Data is not UTF-8 encoded"; }
  std::string operator()(const SecretStoreError::InvalidAttribute& e) const {
    return fmt::format("Attribute {} is invalid: {}", e.attribute, e.reason);
  }
};

}  // namespace

std::string SecretStoreError::message() const { return std::visit(Text{}, value_); }

}  // namespace kf_platform
