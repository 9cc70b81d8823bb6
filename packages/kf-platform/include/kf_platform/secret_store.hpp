#pragma once
// Generic-password items by (service, account): the place of the macOS Keychain. An item's
// value is UTF-8 text. The product keeps its items in the Secret Service (libsecret); the
// headless harness and tests use a directory of files, memory, or a store that is always
// unavailable and answers every call like an unavailable Keychain.
//
// Service and account are UTF-8 text without NUL characters (empty is allowed); anything else
// is refused with InvalidAttribute before the backend is asked. A value that is not UTF-8 is
// refused with BadEncoding when stored, and when read back from a store that holds one.
// Every store may be used from several threads at once.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/util/secret_buffer.hpp"
#include "kf_platform/secret_store_error.hpp"

namespace kf_platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The item's value, or no value when there is no such item.
  std::expected<std::optional<kf_core::util::SecretBuffer>, SecretStoreError> get(std::string_view service,
                                                                                  std::string_view account);
  // Creates the item or replaces its value.
  std::expected<void, SecretStoreError> set(std::string_view service, std::string_view account,
                                            std::string_view value);
  // Deletes the item: true when one was deleted, false when there was none.
  std::expected<bool, SecretStoreError> remove(std::string_view service, std::string_view account);

 protected:
  // The backend's side; the arguments are checked already. read may answer any bytes (they are
  // checked for UTF-8 by get).
  virtual std::expected<std::optional<kf_core::util::SecretBuffer>, SecretStoreError> read(
      std::string_view service, std::string_view account) = 0;
  virtual std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                                      std::string_view value) = 0;
  virtual std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) = 0;
};

// Items in process memory, gone with the store.
std::unique_ptr<SecretStore> make_memory_secret_store();

// A store that is never there: every call fails with NoStorageAccess.
std::unique_ptr<SecretStore> make_unavailable_secret_store();

// How long one Secret Service call may take before it is given up: the default, which is
// also the longest a setting may ask for.
inline constexpr std::chrono::milliseconds kDefaultSecretServiceTimeout{10'000};

struct SecretServiceOptions {
  // Bounds each call (a lookup, a store or a clear, with any unlocking or prompt it starts).
  // A call that takes longer fails with SecretStoreError::timed_out; the service may still
  // carry it out later. Taken within 1 ms .. kDefaultSecretServiceTimeout.
  std::chrono::milliseconds timeout = kDefaultSecretServiceTimeout;
};

// Items of the user's default Secret Service collection (gnome-keyring, KWallet, ...), with the
// attributes "service" and "account". Nothing is contacted until the first call.
std::unique_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options = {});

// How a view of latch_timeouts begins.
struct LatchStart {
  // A timeout the view answers from its first call on (one that another caller met).
  std::optional<SecretStoreError> met;
  // Told of the first timeout the view meets itself, on the thread of that call.
  std::function<void(const SecretStoreError&)> on_timeout;
};

// `store` as one command sees it: once a call through this view has timed out, every later
// call through it fails at once with the same error, so a command waits through at most one
// timeout and then goes on as with an unavailable store. Other views are not affected.
std::shared_ptr<SecretStore> latch_timeouts(std::shared_ptr<SecretStore> store, LatchStart start = {});

// One file per item in `directory`: the directory is created (mode 0700, with missing
// parents) when missing, narrowed to 0700 when it is wider, and refused when another user owns
// it. Files have mode 0600, are named by a digest of service and account (no name that a
// caller passes can reach outside the directory) and are replaced atomically.
std::expected<std::unique_ptr<SecretStore>, SecretStoreError> make_file_secret_store(
    const std::filesystem::path& directory);

// The store that a setting names: "memory", "none" (unavailable), "secret-service", or else
// the path of a directory for the file store (relative paths are taken against the current
// directory now; write "./memory" for a directory of that name). An empty setting is refused.
// `service` applies to the Secret Service store.
std::expected<std::unique_ptr<SecretStore>, SecretStoreError> open_secret_store(std::string_view setting,
                                                                              SecretServiceOptions service = {});

}  // namespace kf_platform
