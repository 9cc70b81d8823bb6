// One command's view of a store: after a call timed out, the rest of the command goes on as
// with an unavailable store instead of waiting through the timeout again.

#include <mutex>
#include <optional>
#include <utility>

#include "kf_platform/secret_store.hpp"

namespace kf_platform {
namespace {

using kf_core::util::SecretBuffer;

class TimeoutLatchStore final : public SecretStore {
 public:
  explicit TimeoutLatchStore(std::shared_ptr<SecretStore> inner) : inner_(std::move(inner)) {}

 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) override {
    if (auto latched = timeout()) return std::unexpected(*latched);
    return noted(inner_->get(service, account));
  }
  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    if (auto latched = timeout()) return std::unexpected(*latched);
    return noted(inner_->set(service, account, value));
  }
  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    if (auto latched = timeout()) return std::unexpected(*latched);
    return noted(inner_->remove(service, account));
  }

 private:
  std::optional<SecretStoreError> timeout() {
    std::scoped_lock lock(mutex_);
    return timeout_;
  }

  template <class Result>
  Result noted(Result result) {
    if (!result && result.error().template is<SecretStoreError::TimedOut>()) {
      std::scoped_lock lock(mutex_);
      if (!timeout_) timeout_ = result.error();
    }
    return result;
  }

  std::shared_ptr<SecretStore> inner_;
  std::mutex mutex_;  // guards timeout_
  std::optional<SecretStoreError> timeout_;
};

}  // namespace

std::shared_ptr<SecretStore> latch_timeouts(std::shared_ptr<SecretStore> store) {
  return std::make_shared<TimeoutLatchStore>(std::move(store));
}

}  // namespace kf_platform
