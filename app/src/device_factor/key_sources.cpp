/*
 * Supplies each device-factor call with its credential store and the lock between processes. All
 * constructors end in a single SecretStoreSource, from which store() opens and lock() takes its
 * waiting time. begin_call() joins the two, and fails only when the lock cannot be had: a store
 * that does not open is replaced by one that repeats the opening error on each operation.
 */
#include "device_factor/key_sources.hpp"

#include <utility>

namespace kelpforge_app_lib::device_factor {

namespace {

// A store that could not be opened: every operation answers the error of the opening.
class FailedSecretStore final : public kf_platform::SecretStore {
 public:
  explicit FailedSecretStore(kf_platform::SecretStoreError error) : error_(std::move(error)) {}

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, kf_platform::SecretStoreError> read(
      std::string_view, std::string_view) override {
    return std::unexpected(error_);
  }
  std::expected<void, kf_platform::SecretStoreError> write(std::string_view, std::string_view,
                                                           std::string_view) override {
    return std::unexpected(error_);
  }
  std::expected<bool, kf_platform::SecretStoreError> erase(std::string_view, std::string_view) override {
    return std::unexpected(error_);
  }

 private:
  kf_platform::SecretStoreError error_;
};

}  // namespace

KeySources::KeySources(kf_platform::SecretStoreSource stores, std::shared_ptr<kf_platform::Enclave> enclave)
    : stores_(std::move(stores)), enclave_(std::move(enclave)) {}

KeySources::KeySources(kf_platform::SecretStoreChoice choice, std::shared_ptr<kf_platform::Enclave> enclave)
    : KeySources(kf_platform::SecretStoreSource(std::move(choice)), std::move(enclave)) {}

KeySources::KeySources(std::shared_ptr<kf_platform::SecretStore> store, std::shared_ptr<kf_platform::Enclave> enclave,
                       std::chrono::milliseconds lock_wait)
    : KeySources(kf_platform::SecretStoreSource(std::move(store), lock_wait), std::move(enclave)) {}

std::shared_ptr<kf_platform::SecretStore> KeySources::store() const {
  auto opened = stores_.open();
  // Returned without latch_timeouts, as this store answers at once and has no wait to cut short.
  if (!opened) return std::make_shared<FailedSecretStore>(opened.error());
  return kf_platform::latch_timeouts(std::move(*opened));
}

std::expected<KeySources::Call, DeviceFactorError> KeySources::begin_call() const {
  // The lock comes first, so the store is opened only after any wait for another process is over.
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  // Must run before `*held` is moved into the Call, because latch needs the lock still in place.
  auto seen = held->latch(store());
  // Members are destroyed in reverse order, so the Call drops its store reference before it
  // releases the lock.
  return Call{std::move(*held), std::move(seen)};
}

}  // namespace kelpforge_app_lib::device_factor
