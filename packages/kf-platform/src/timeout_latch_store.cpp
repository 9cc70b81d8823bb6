// One command's view of a store: after a call timed out, the rest of the command goes on as
// with an unavailable store instead of waiting through the timeout again.

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "kf_platform/secret_store.hpp"

namespace kf_platform {
namespace {

using kf_core::util::SecretBuffer;

// Passes calls to the inner store until one times out; from then on each call returns that stored
// timeout without touching the inner store. The latch is never cleared.
class TimeoutLatchStore final : public SecretStore {
 public:
  // A start.met that is already set latches the store from the beginning: no call reaches the
  // inner store, and on_timeout never fires.
  TimeoutLatchStore(std::shared_ptr<SecretStore> inner, LatchStart start)
      : inner_(std::move(inner)), timeout_(std::move(start.met)), on_timeout_(std::move(start.on_timeout)) {}

 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) override {
    if (auto latched = timeout()) return std::unexpected(*latched);
    // The mutex is not held during the inner call, so several calls can be waiting on the store at
    // once.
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
  // Returns a copy, so callers can use the error after the lock is released.
  std::optional<SecretStoreError> timeout() {
    std::scoped_lock lock(mutex_);
    return timeout_;
  }

  template <class Result>
  Result noted(Result result) {
    // Other errors pass through without latching, so the next call still tries the store.
    if (!result && result.error().template is<SecretStoreError::TimedOut>()) {
      bool first = false;
      {
        std::scoped_lock lock(mutex_);
        // Calls already under way may time out together; only the first stores its error and
        // reports it, the others just return theirs.
        first = !timeout_;
        if (first) timeout_ = result.error();
      }
      if (first && on_timeout_) on_timeout_(result.error());
    }
    return result;
  }

  std::shared_ptr<SecretStore> inner_;
  std::mutex mutex_;  // guards timeout_
  std::optional<SecretStoreError> timeout_;
  std::function<void(const SecretStoreError&)> on_timeout_;  // called outside mutex_
};

}  // namespace

std::shared_ptr<SecretStore> latch_timeouts(std::shared_ptr<SecretStore> store, LatchStart start) {
  return std::make_shared<TimeoutLatchStore>(std::move(store), std::move(start));
}

}  // namespace kf_platform
