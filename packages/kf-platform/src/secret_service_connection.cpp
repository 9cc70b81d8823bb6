#include "secret_service_connection.hpp"

#include <utility>

namespace kf_platform::detail {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

// The unique name that owns the service's name now; empty when nobody owns it.
std::expected<std::string, SecretStoreError> current_owner(GDBusConnection* bus, GCancellable* cancellable) {
  GError* raw_error = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
      &raw_error));
  ErrorPtr error(raw_error);
  if (error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) return std::string();
  if (error) return std::unexpected(to_store_error(error.get()));
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner != nullptr ? owner : "");
}

// GLib hands the closing of a connection to the main context that was the thread's default
// when the connection was made: here the global default context, since libsecret makes it
// while none of its own is pushed. Until those sources run, they hold the closed connection,
// and g_bus_get hands out that same closed connection. An application's loop runs them (and
// owns the context, so it is left to it); where no loop runs on that context, they are run
// here.
void let_closed_connection_go() {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return;
  for (int round = 0; round < 100 && g_main_context_iteration(context, FALSE); ++round) {
  }
  g_main_context_release(context);
}

}  // namespace

SecretStoreError to_store_error(const GError* error) {
  const std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error == nullptr) return SecretStoreError::platform_failure(text);
  const bool out_of_reach = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                            (error->domain == SECRET_ERROR &&
                             (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT));
  return out_of_reach ? SecretStoreError::no_storage_access(text) : SecretStoreError::platform_failure(text);
}

bool is_service_gone(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return true;
  if (error == nullptr || error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_DISCONNECTED: return true;
    default: return false;
  }
}

std::expected<ServicePtr, SecretStoreError> SecretServiceConnection::service(GCancellable* cancellable) {
  ServicePtr kept;
  std::string kept_owner;
  {
    std::scoped_lock lock(mutex_);
    if (kept_) kept.reset(static_cast<SecretService*>(g_object_ref(kept_.get())));
    kept_owner = owner_;
  }
  if (kept) {
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(kept.get()));
    if (!g_dbus_connection_is_closed(bus)) {
      // A question to the bus itself, which answers also while the service hangs.
      auto owner = current_owner(bus, cancellable);
      if (!owner) return std::unexpected(owner.error());
      if (*owner == kept_owner) return kept;
    }
    drop(kept.get());
    kept.reset();  // the last hold on a closed connection, before a new one is asked for
  }

  GError* raw_error = nullptr;
  ServicePtr opened(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                                             &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!opened) return std::unexpected(SecretStoreError::no_storage_access("the Secret Service could not be opened"));
  // GLib ends the process when the shared session-bus connection is closed by the bus; the
  // store's calls fail instead, and a later one connects to the bus that comes back.
  g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(opened.get())), FALSE);
  gchar* raw_owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(opened.get()));
  const std::string owner = raw_owner != nullptr ? raw_owner : "";
  g_free(raw_owner);
  // Nobody owns the name: this proxy cannot be told from a later one, so it is not kept.
  if (owner.empty()) return opened;
  std::scoped_lock lock(mutex_);
  kept_.reset(static_cast<SecretService*>(g_object_ref(opened.get())));
  owner_ = owner;
  return opened;
}

void SecretServiceConnection::drop(SecretService* used) {
  ServicePtr dropped;  // released outside the lock
  {
    std::scoped_lock lock(mutex_);
    if (kept_.get() != used) return;
    dropped = std::move(kept_);
    owner_.clear();
  }
  const bool closed = g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(dropped.get())));
  // Our lasting hold on a closed connection goes with the proxy, so that the next open gets a
  // new connection (the callers' own holds end with their calls).
  dropped.reset();
  if (closed) let_closed_connection_go();
}

}  // namespace kf_platform::detail
