// Items of the Secret Service through libsecret: generic passwords of our own schema with the
// attributes "service" and "account", in the default collection, values as text/plain secrets.
// libsecret's synchronous calls run their own main context, so any thread may call them.
//
// The service may hang (a stopped or dying daemon, a prompt nobody answers), and the bus waits
// 25 s per message. So each call runs on a thread of its own while the caller waits at most
// the timeout; then the call's cancellable is cancelled and the caller gets the timeout error
// at once. The abandoned thread owns everything it touches and ends when libsecret returns.
//
// The calls of one store share what they learn: when one call times out, every call still
// waiting on the store gives up with it, and from then on the store counts as silent: each
// call answers the timeout error at once, while one probe at a time (a ping of the service,
// bounded by the timeout) finds out whether the service answers again. So however many calls
// queue up behind a hanging service, none waits much more than one timeout.

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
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
#include "secret_service_connection.hpp"

namespace kf_platform {
namespace {

using kf_core::util::SecretBuffer;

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

using detail::is_service_gone;
using detail::SecretServiceConnection;
using detail::ServicePtr;
using detail::to_store_error;

struct CancellableUnref {
  void operator()(GCancellable* c) const { g_object_unref(c); }
};
using CancellablePtr = std::unique_ptr<GCancellable, CancellableUnref>;

std::string describe(std::chrono::milliseconds timeout) { return fmt::format("{} ms", timeout.count()); }

// What the calls of one store share: its connection and what they learnt of the service's
// silence. Shared with the call and probe threads, which may outlive the store.
struct Gate {
  explicit Gate(std::chrono::milliseconds t) : timeout(t) {}

  const std::chrono::milliseconds timeout;
  SecretServiceConnection connection;
  std::mutex mutex;                 // guards the fields below and the result of every PendingCall
  std::condition_variable changed;  // a result came, a call timed out, or a probe ended
  std::uint64_t timeouts = 0;       // how many calls have timed out
  bool silent = false;              // a call timed out and no probe has found the service since
  bool probing = false;             // a probe is under way
};

// One call's meeting point between the caller and the thread that makes it; shared by both, so
// whichever leaves last frees it (and wipes a secret the caller no longer waited for).
template <class T>
struct PendingCall {
  std::optional<std::expected<T, SecretStoreError>> result;  // guarded by the gate's mutex
  CancellablePtr cancellable{g_cancellable_new()};
};

// True when the service answered the ping in time. Any answer counts, an error too (no owner
// of the name any more, say): only a ping that found nobody answering keeps the store silent.
bool service_answers(std::chrono::milliseconds timeout) {
  GError* raw_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  if (bus == nullptr) {
    if (raw_error != nullptr) g_error_free(raw_error);
    return true;  // no bus at all: a call fails at once, it does not hang
  }
  const int timeout_ms = static_cast<int>(std::min<std::int64_t>(timeout.count(), 1'000'000));
  GVariant* reply = g_dbus_connection_call_sync(bus, detail::kSecretServiceName, "/org/freedesktop/secrets",
                                                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &raw_error);
  g_object_unref(bus);
  if (reply != nullptr) g_variant_unref(reply);
  if (raw_error == nullptr) return true;
  const bool silent = g_error_matches(raw_error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                      g_error_matches(raw_error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                      g_error_matches(raw_error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT);
  g_error_free(raw_error);
  return !silent;
}

// Starts a probe unless one is under way; called with the gate's mutex held.
void start_probe(const std::shared_ptr<Gate>& gate) {
  if (gate->probing) return;
  gate->probing = true;
  try {
    std::thread([gate] {
      bool answers = false;
      try {
        answers = service_answers(gate->timeout);
      } catch (...) {
      }
      {
        std::scoped_lock lock(gate->mutex);
        gate->probing = false;
        if (answers) gate->silent = false;
      }
      gate->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    gate->probing = false;  // the next call tries again
  }
}

// Runs `call` (given the call's cancellable) on a thread of its own and waits at most the
// timeout for its result, or less when another call of the store times out meanwhile. A
// silent store answers the timeout error without calling.
template <class T>
std::expected<T, SecretStoreError> within(const std::shared_ptr<Gate>& gate,
                                          std::move_only_function<std::expected<T, SecretStoreError>(GCancellable*)> call) {
  const auto timed_out = [&] { return std::unexpected(SecretStoreError::timed_out(describe(gate->timeout))); };
  std::uint64_t seen = 0;
  {
    std::scoped_lock lock(gate->mutex);
    if (gate->silent) {
      start_probe(gate);
      return timed_out();
    }
    seen = gate->timeouts;
  }
  auto pending = std::make_shared<PendingCall<T>>();
  const auto deadline = std::chrono::steady_clock::now() + gate->timeout;
  try {
    std::thread([gate, pending, call = std::move(call)]() mutable {
      std::expected<T, SecretStoreError> result = std::unexpected(SecretStoreError::platform_failure("unknown error"));
      try {
        result = call(pending->cancellable.get());
      } catch (const std::exception& e) {
        result = std::unexpected(SecretStoreError::platform_failure(e.what()));
      } catch (...) {
      }
      {
        std::scoped_lock lock(gate->mutex);
        pending->result.emplace(std::move(result));
      }
      gate->changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(SecretStoreError::platform_failure(fmt::format("cannot start the call: {}", e.what())));
  }
  {
    std::unique_lock lock(gate->mutex);
    const bool woken = gate->changed.wait_until(
        lock, deadline, [&] { return pending->result.has_value() || gate->timeouts != seen; });
    if (pending->result) return std::move(*pending->result);
    if (!woken) {
      ++gate->timeouts;
      gate->silent = true;
    }
  }
  gate->changed.notify_all();
  // Cancelling runs the cancellable's handlers on this thread: not under our lock.
  g_cancellable_cancel(pending->cancellable.get());
  return timed_out();
}

// A call that found the service gone forgets the connection it used.
SecretStoreError failed_call(Gate& gate, SecretService* used, const GError* error) {
  if (is_service_gone(error)) gate.connection.drop(used);
  return to_store_error(error);
}

std::expected<std::optional<SecretBuffer>, SecretStoreError> search_item(Gate& gate, const std::string& s,
                                                                         const std::string& a,
                                                                         GCancellable* cancellable) {
  auto service = gate.connection.service(cancellable);
  if (!service) return std::unexpected(service.error());
  GError* raw_error = nullptr;
  // Searching ourselves, rather than through secret_password_lookup, tells a locked item
  // (whose unlocking prompt nobody answered) from a missing one.
  ItemListPtr items(secret_service_search_sync(
      service->get(), schema(), attributes(s, a).get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), cancellable, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(failed_call(gate, service->get(), error.get()));
  if (!items) return std::optional<SecretBuffer>();
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    SecretItem* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) continue;
    ValuePtr value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<SecretBuffer>(SecretBuffer(std::string_view(bytes, length)));
  }
  return std::unexpected(SecretStoreError::no_storage_access("the item is locked"));
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options)
      : gate_(std::make_shared<Gate>(
            std::clamp(options.timeout, std::chrono::milliseconds(1), kDefaultSecretServiceTimeout))) {}

 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) override {
    return within<std::optional<SecretBuffer>>(
        gate_, [gate = gate_, s = std::string(service), a = std::string(account)](GCancellable* cancellable) {
          return search_item(*gate, s, a, cancellable);
        });
  }

  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    // libsecret copies the value into its own non-pageable memory and wipes it when done.
    auto secret = std::shared_ptr<SecretValue>(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"), ValueUnref());
    return within<void>(gate_, [gate = gate_, s = std::string(service), a = std::string(account),
                                secret](GCancellable* cancellable) -> std::expected<void, SecretStoreError> {
      auto connected = gate->connection.service(cancellable);
      if (!connected) return std::unexpected(connected.error());
      const std::string label = fmt::format("{} ({})", s, a);
      GError* raw_error = nullptr;
      const gboolean stored =
          secret_service_store_sync(connected->get(), schema(), attributes(s, a).get(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), secret.get(), cancellable, &raw_error);
      ErrorPtr error(raw_error);
      if (error) return std::unexpected(failed_call(*gate, connected->get(), error.get()));
      if (!stored) return std::unexpected(SecretStoreError::platform_failure("the item was not stored"));
      return {};
    });
  }

  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    return within<bool>(gate_, [gate = gate_, s = std::string(service), a = std::string(account)](
                                   GCancellable* cancellable) -> std::expected<bool, SecretStoreError> {
      auto connected = gate->connection.service(cancellable);
      if (!connected) return std::unexpected(connected.error());
      GError* raw_error = nullptr;
      const gboolean removed =
          secret_service_clear_sync(connected->get(), schema(), attributes(s, a).get(), cancellable, &raw_error);
      ErrorPtr error(raw_error);
      if (error) return std::unexpected(failed_call(*gate, connected->get(), error.get()));
      return removed != FALSE;
    });
  }

 private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options) {
  return std::make_unique<SecretServiceStore>(options);
}

}  // namespace kf_platform
