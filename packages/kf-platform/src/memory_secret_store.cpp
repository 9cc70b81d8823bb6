// Items in a map under one lock; values are wiped when replaced, removed or destroyed.

#include <map>
#include <mutex>
#include <utility>

#include "kf_platform/secret_store.hpp"

namespace kf_platform {
namespace {

using kf_core::util::SecretBuffer;

// Each operation holds the mutex while it touches the map, so threads may share one store. Items
// are found by the exact pair of service and account, so "ab" with "c" and "a" with "bc" stay
// apart. Nothing is written to disk: the items end with the store.
class MemorySecretStore final : public SecretStore {
 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) override {
    std::scoped_lock lock(mutex_);
    auto it = items_.find(Key{std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<SecretBuffer>();
    // The result is built while the lock is still held, since another thread could replace or
    // erase the item as soon as it is released.
    return std::optional<SecretBuffer>(SecretBuffer(it->second.view()));
  }

  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    // Built before the lock is taken, so that other threads do not wait for it.
    SecretBuffer copy(value);
    std::scoped_lock lock(mutex_);
    items_.insert_or_assign(Key{std::string(service), std::string(account)}, std::move(copy));
    return {};
  }

  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    std::scoped_lock lock(mutex_);
    // The map holds a key at most once, so the count is 0 or 1 and tells whether the item was
    // there.
    return items_.erase(Key{std::string(service), std::string(account)}) > 0;
  }

 private:
  using Key = std::pair<std::string, std::string>;
  std::mutex mutex_;
  std::map<Key, SecretBuffer> items_;
};

// Every operation fails with the same NoStorageAccess, reading included, so a caller can tell a
// missing store from a missing item, which would be an empty optional.
class UnavailableSecretStore final : public SecretStore {
 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view, std::string_view) override {
    return std::unexpected(unavailable());
  }
  std::expected<void, SecretStoreError> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(unavailable());
  }
  std::expected<bool, SecretStoreError> erase(std::string_view, std::string_view) override {
    return std::unexpected(unavailable());
  }

 private:
  static SecretStoreError unavailable() {
    return SecretStoreError::no_storage_access("no secret store is available");
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_memory_secret_store() { return std::make_unique<MemorySecretStore>(); }

std::unique_ptr<SecretStore> make_unavailable_secret_store() { return std::make_unique<UnavailableSecretStore>(); }

}  // namespace kf_platform
