#pragma once
// Which credential store a composition keeps its items in, the one place that opens it, and
// the one place that decides whether it is opened once and shared or opened for each use.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "kf_platform/secret_store.hpp"

namespace kf_platform {

struct SecretStoreChoice {
  enum class Kind {
    System,       // the desktop's Secret Service (the product)
    Memory,       // in memory, for this process only
    Unavailable,  // a store that is never available
    Directory,    // files under dir
  };
  Kind kind = Kind::System;
  std::filesystem::path dir;
  // How long one Secret Service call may take (System only).
  std::chrono::milliseconds service_timeout = kDefaultSecretServiceTimeout;

  // The choice a setting names: "memory", "none" (unavailable), "secret-service", or else the
  // path of a directory for the file store. The timeout stays the default.
  static SecretStoreChoice from_setting(std::string_view setting);
};

// Opens the chosen store. Only a directory can fail (its folder is checked when it is opened).
std::expected<std::unique_ptr<SecretStore>, SecretStoreError> open_secret_store(const SecretStoreChoice& choice);

// Where the users of one choice take their store from. A directory of item files is opened
// anew for each use (its folder is checked each time); every other store is opened once, here,
// and kept. Copies share what is kept, so the users that a composition hands one source share
// one store: one Secret Service connection, and what it learnt of a silent service.
class SecretStoreSource {
 public:
  explicit SecretStoreSource(SecretStoreChoice choice);
  // One given store for every use (none: a store that is never available); its users wait
  // for it at most `service_timeout`.
  explicit SecretStoreSource(std::shared_ptr<SecretStore> store,
                             std::chrono::milliseconds service_timeout = kDefaultSecretServiceTimeout);

  // The store for one use: the kept one, or the chosen one opened now.
  std::expected<std::shared_ptr<SecretStore>, SecretStoreError> open() const;
  // How long one call to the store may take; what its users wait for is bounded by it too.
  std::chrono::milliseconds service_timeout() const { return choice_.service_timeout; }

 private:
  SecretStoreChoice choice_;
  std::shared_ptr<SecretStore> kept_;  // none: opened for each use
};

}  // namespace kf_platform
