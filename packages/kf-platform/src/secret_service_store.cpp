// Items of the Secret Service through libsecret: generic passwords of our own schema with the
// attributes "service" and "account", in the default collection, values as text/plain secrets.
// libsecret's synchronous calls run their own main context, so any thread may call them.
//
// The service may hang (a stopped or dying daemon, a prompt nobody answers), and the bus waits
// 25 s per message. So each call runs on a thread of its own while the caller waits at most
// the timeout; then the call's cancellable is cancelled and the caller gets the timeout error
// at once. The abandoned thread owns everything it touches and ends when libsecret returns.

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "kf_platform/secret_store.hpp"

namespace kf_platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.kelpforge.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// The attribute table borrows the strings, which outlive every call it is passed to.
AttributesPtr attributes(const std::string& service, const std::string& account) {
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

// No bus, no Secret Service on it, a locked or missing collection, a dismissed prompt: the store
// is out of reach. Anything else the service reports is a failure of the store.
SecretStoreError to_store_error(const GError* error) {
  const std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error == nullptr) return SecretStoreError::platform_failure(text);
  const bool out_of_reach = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                            (error->domain == SECRET_ERROR &&
                             (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT));
  return out_of_reach ? SecretStoreError::no_storage_access(text) : SecretStoreError::platform_failure(text);
}

struct CancellableUnref {
  void operator()(GCancellable* c) const { g_object_unref(c); }
};
using CancellablePtr = std::unique_ptr<GCancellable, CancellableUnref>;

std::string describe(std::chrono::milliseconds timeout) { return fmt::format("{} ms", timeout.count()); }

// One call's meeting point between the caller and the thread that makes it; shared by both, so
// whichever leaves last frees it (and wipes a secret the caller no longer waited for).
template <class T>
struct PendingCall {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<std::expected<T, SecretStoreError>> result;  // guarded by mutex
  CancellablePtr cancellable{g_cancellable_new()};
};

// Runs `call` (given the call's cancellable) on a thread of its own and waits at most `timeout`
// for its result.
template <class T>
std::expected<T, SecretStoreError> within(std::chrono::milliseconds timeout,
                                          std::move_only_function<std::expected<T, SecretStoreError>(GCancellable*)> call) {
  auto pending = std::make_shared<PendingCall<T>>();
  try {
    std::thread([pending, call = std::move(call)]() mutable {
      std::expected<T, SecretStoreError> result = std::unexpected(SecretStoreError::platform_failure("unknown error"));
      try {
        result = call(pending->cancellable.get());
      } catch (const std::exception& e) {
        result = std::unexpected(SecretStoreError::platform_failure(e.what()));
      } catch (...) {
      }
      std::scoped_lock lock(pending->mutex);
      pending->result.emplace(std::move(result));
      pending->finished.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(SecretStoreError::platform_failure(fmt::format("cannot start the call: {}", e.what())));
  }
  {
    std::unique_lock lock(pending->mutex);
    if (pending->finished.wait_for(lock, timeout, [&] { return pending->result.has_value(); })) {
      return std::move(*pending->result);
    }
  }
  // Cancelling runs the cancellable's handlers on this thread: not under our lock.
  g_cancellable_cancel(pending->cancellable.get());
  return std::unexpected(SecretStoreError::timed_out(describe(timeout)));
}

std::expected<std::optional<SecretText>, SecretStoreError> search_item(const std::string& s, const std::string& a,
                                                                       GCancellable* cancellable) {
  GError* raw_error = nullptr;
  // Searching ourselves, rather than through secret_password_lookup, tells a locked item
  // (whose unlocking prompt nobody answered) from a missing one.
  ItemListPtr items(secret_service_search_sync(
      nullptr, schema(), attributes(s, a).get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), cancellable, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!items) return std::optional<SecretText>();
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    SecretItem* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) continue;
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<SecretText>(SecretText(std::string_view(bytes, length)));
  }
  return std::unexpected(SecretStoreError::no_storage_access("the item is locked"));
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options) : options_(options) {
    options_.timeout = std::clamp(options_.timeout, std::chrono::milliseconds(1), kDefaultSecretServiceTimeout);
  }

 protected:
  std::expected<std::optional<SecretText>, SecretStoreError> read(std::string_view service,
                                                                  std::string_view account) override {
    return within<std::optional<SecretText>>(
        options_.timeout, [s = std::string(service), a = std::string(account)](GCancellable* cancellable) {
          return search_item(s, a, cancellable);
        });
  }

  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    // libsecret copies the value into its own non-pageable memory and wipes it when done.
    auto secret = std::shared_ptr<SecretValue>(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"), ValueUnref());
    return within<void>(options_.timeout, [s = std::string(service), a = std::string(account),
                                           secret](GCancellable* cancellable) -> std::expected<void, SecretStoreError> {
      const std::string label = fmt::format("{} ({})", s, a);
      GError* raw_error = nullptr;
      const gboolean stored = secret_password_storev_binary_sync(
          schema(), attributes(s, a).get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), cancellable,
          &raw_error);
      ErrorPtr error(raw_error);
      if (error) return std::unexpected(to_store_error(error.get()));
      if (!stored) return std::unexpected(SecretStoreError::platform_failure("the item was not stored"));
      return {};
    });
  }

  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    return within<bool>(options_.timeout, [s = std::string(service), a = std::string(account)](
                                              GCancellable* cancellable) -> std::expected<bool, SecretStoreError> {
      GError* raw_error = nullptr;
      const gboolean removed = secret_password_clearv_sync(schema(), attributes(s, a).get(), cancellable, &raw_error);
      ErrorPtr error(raw_error);
      if (error) return std::unexpected(to_store_error(error.get()));
      return removed != FALSE;
    });
  }

 private:
  SecretServiceOptions options_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options) {
  return std::make_unique<SecretServiceStore>(options);
}

}  // namespace kf_platform
