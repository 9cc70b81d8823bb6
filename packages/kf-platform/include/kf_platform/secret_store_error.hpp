#pragma once
// The error of every secret store. A missing item is no error: get answers "no value" and
// remove answers that nothing was there. Each case has one fixed display text (message()),
// the same whichever backend answered:
//   NoStorageAccess  "Couldn't access platform secure storage: {}"  the store is missing,
//                    locked, unreachable or unavailable (detail: the system's description)
//   TimedOut         "Couldn't access platform secure storage: did not answer within {}"
//                    the store did not answer in time and may still be busy with the call
//   PlatformFailure  "Platform secure storage failure: {}"          any other failure of the
//                    store (detail: the system's description)
//   BadEncoding      "Data is not UTF-8 encoded"                    a value that is not UTF-8
//   InvalidAttribute "Attribute {} is invalid: {}"                  a service or account name
//                    the store cannot hold (the attribute, then the reason)

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kf_platform {

class SecretStoreError {
 public:
  struct NoStorageAccess {
    std::string detail;
    bool operator==(const NoStorageAccess&) const = default;
  };
  struct TimedOut {
    std::string waited;  // how long it was waited for, e.g. "10000 ms"
    bool operator==(const TimedOut&) const = default;
  };
  struct PlatformFailure {
    std::string detail;
    bool operator==(const PlatformFailure&) const = default;
  };
  struct BadEncoding {
    bool operator==(const BadEncoding&) const = default;
  };
  struct InvalidAttribute {
    std::string attribute;
    std::string reason;
    bool operator==(const InvalidAttribute&) const = default;
  };
  using Variant = std::variant<NoStorageAccess, TimedOut, PlatformFailure, BadEncoding, InvalidAttribute>;

  // Implicit from any case, so that `return SecretStoreError::BadEncoding{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, SecretStoreError>)
  SecretStoreError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  static SecretStoreError no_storage_access(std::string detail) { return NoStorageAccess{std::move(detail)}; }
  static SecretStoreError timed_out(std::string waited) { return TimedOut{std::move(waited)}; }
  static SecretStoreError platform_failure(std::string detail) { return PlatformFailure{std::move(detail)}; }
  static SecretStoreError bad_encoding() { return BadEncoding{}; }
  static SecretStoreError invalid_attribute(std::string attribute, std::string reason) {
    return InvalidAttribute{std::move(attribute), std::move(reason)};
  }

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;

  friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;

 private:
  Variant value_;
};

}  // namespace kf_platform
