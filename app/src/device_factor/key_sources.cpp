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

// The store made once for every call; none for a directory, which is opened for each.
std::shared_ptr<kf_platform::SecretStore> make_kept_store(const kf_platform::SecretStoreChoice& choice) {
  if (choice.opened_per_use()) return nullptr;
  auto kept = kf_platform::open_secret_store(choice);
  if (!kept) return kf_platform::make_unavailable_secret_store();
  return std::shared_ptr<kf_platform::SecretStore>(std::move(*kept));
}

}  // namespace

KeySources::KeySources(kf_platform::SecretStoreChoice choice, std::shared_ptr<kf_platform::Enclave> enclave)
    : choice_(std::move(choice)),
      kept_(make_kept_store(choice_)),
      enclave_(std::move(enclave)),
      lock_wait_(choice_.service_timeout) {}

KeySources::KeySources(std::shared_ptr<kf_platform::SecretStore> store, std::shared_ptr<kf_platform::Enclave> enclave,
                       std::chrono::milliseconds lock_wait)
    : kept_(std::move(store)), enclave_(std::move(enclave)), lock_wait_(lock_wait) {
  if (!kept_) kept_ = kf_platform::make_unavailable_secret_store();
}

std::shared_ptr<kf_platform::SecretStore> KeySources::store() const {
  if (kept_) return kf_platform::latch_timeouts(kept_);
  auto opened = kf_platform::open_secret_store(choice_);
  if (!opened) return std::make_shared<FailedSecretStore>(opened.error());
  return std::shared_ptr<kf_platform::SecretStore>(std::move(*opened));
}

std::expected<KeySources::Call, DeviceFactorError> KeySources::begin_call() const {
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto seen = held->latch(store());
  return Call{std::move(*held), std::move(seen)};
}

}  // namespace kelpforge_app_lib::device_factor
