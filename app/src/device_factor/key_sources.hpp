#pragma once
// Where one composition's device-factor commands find their credential store and enclave.
// One value is registered for the life of the application; each call takes a store from it
// and builds its Deps.

#include <chrono>
#include <expected>
#include <memory>

#include "device_factor/backend.hpp"
#include "device_factor/key_lock.hpp"
#include "kf_platform/enclave.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_platform/secret_store_choice.hpp"

namespace kelpforge_app_lib::device_factor {

class KeySources {
 public:
  // The calls take their store from `stores` (a composition hands its device-factor key the
  // source it hands its device identity, so that both see one store), and the key lock is
  // waited for at most its service timeout. `enclave` is null where the machine has none (the
  // product on Linux): the calls then use the software key straight away.
  KeySources(kf_platform::SecretStoreSource stores, std::shared_ptr<kf_platform::Enclave> enclave);
  // The same over a source of its own for a choice (a memory store's items last as long as
  // this value).
  KeySources(kf_platform::SecretStoreChoice choice, std::shared_ptr<kf_platform::Enclave> enclave);
  // One given store for every call (tests use a store that misbehaves). The key lock is
  // waited for at most `lock_wait`.
  KeySources(std::shared_ptr<kf_platform::SecretStore> store, std::shared_ptr<kf_platform::Enclave> enclave,
             std::chrono::milliseconds lock_wait = kf_platform::kDefaultSecretServiceTimeout);

  // The store for one call, from the source, handed out through kf_platform::latch_timeouts
  // so that a call waits through at most one timeout. When it cannot be opened (a directory
  // whose folder fails its check), the answer is a store whose every operation fails with that
  // error, so the failure reaches the page only where an item is needed.
  std::shared_ptr<kf_platform::SecretStore> store() const;

  // The lock between processes that a call holds while it reads or creates the stored items
  // (KeyLock in the XDG data home, or the user's lock folder), waited for at most the store's
  // timeout.
  std::expected<KeyLock, DeviceFactorError> lock() const { return KeyLock::acquire({}, stores_.service_timeout()); }

  // What one command call works with: the key lock, held until the answer, so that no other
  // process creates a key or fingerprint meanwhile; and the store seen through it, which
  // answers at once with a timeout that the lock's previous holder met while this call waited
  // (instead of waiting through one of its own), and passes a timeout of its own on to the
  // processes waiting now.
  struct Call {
    KeyLock lock;
    std::shared_ptr<kf_platform::SecretStore> store;
  };
  std::expected<Call, DeviceFactorError> begin_call() const;

  // Deps over `store` (which must outlive them) and this value's enclave.
  Deps deps(kf_platform::SecretStore& store) const { return Deps{store, enclave_.get()}; }

 private:
  kf_platform::SecretStoreSource stores_;
  std::shared_ptr<kf_platform::Enclave> enclave_;  // null: no enclave
};

}  // namespace kelpforge_app_lib::device_factor
