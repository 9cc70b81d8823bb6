#pragma once
// Which credential store a composition keeps its items in, and the one place that opens it.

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

  // A directory of item files is opened anew for each use (its folder is checked each time);
  // every other store is opened once and kept.
  [[nodiscard]] bool opened_per_use() const { return kind == Kind::Directory; }
};

// Opens the chosen store. Only a directory can fail (its folder is checked when it is opened).
std::expected<std::unique_ptr<SecretStore>, SecretStoreError> open_secret_store(const SecretStoreChoice& choice);

}  // namespace kf_platform
