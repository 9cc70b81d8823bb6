#pragma once
// The error of every secret store. A missing item is no error: get answers "no value" and
// remove answers that nothing was there. Each kind has one fixed display text (message()),
// the same whichever backend answered:
//   NoStorageAccess  "Couldn't access platform secure storage: {}"  the store is missing,
//                    locked, unreachable, unavailable, or did not answer in time (detail:
//                    the system's description, or how long it was waited for)
//   PlatformFailure  "Platform secure storage failure: {}"          any other failure of the
//                    store (detail: the system's description)
//   BadEncoding      "Data is not UTF-8 encoded"                    a value that is not UTF-8
//   InvalidAttribute "Attribute {} is invalid: {}"                  a service or account name
//                    the store cannot hold (detail: the attribute, then the reason)

#include <string>
#include <utility>

namespace kf_platform {

class SecretStoreError {
 public:
  enum class Kind { NoStorageAccess, PlatformFailure, BadEncoding, InvalidAttribute };

  static SecretStoreError no_storage_access(std::string detail);
  // NoStorageAccess for a store that did not answer in time: "did not answer within {}".
  static SecretStoreError timed_out(std::string waited);
  static SecretStoreError platform_failure(std::string detail);
  static SecretStoreError bad_encoding();
  static SecretStoreError invalid_attribute(std::string attribute, std::string reason);

  Kind kind() const { return kind_; }
  // Whether this is timed_out's error: the store may still be busy with the call.
  bool is_timeout() const { return timeout_; }
  std::string message() const;

  friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;

 private:
  SecretStoreError(Kind kind, std::string detail, std::string reason, bool timeout = false)
      : kind_(kind), detail_(std::move(detail)), reason_(std::move(reason)), timeout_(timeout) {}

  Kind kind_;
  std::string detail_;
  std::string reason_;
  bool timeout_;
};

}  // namespace kf_platform
