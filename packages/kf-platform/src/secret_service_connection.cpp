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
    // A question to the bus itself, which answers also while the service hangs.
    auto owner = current_owner(g_dbus_proxy_get_connection(G_DBUS_PROXY(kept.get())), cancellable);
    if (!owner) return std::unexpected(owner.error());
    if (*owner == kept_owner) return kept;
    drop(kept.get());
  }

  GError* raw_error = nullptr;
  ServicePtr opened(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                                             &raw_error));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!opened) return std::unexpected(SecretStoreError::no_storage_access("the Secret Service could not be opened"));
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
  std::scoped_lock lock(mutex_);
  if (kept_.get() != used) return;
  dropped = std::move(kept_);
  owner_.clear();
}

}  // namespace kf_platform::detail
