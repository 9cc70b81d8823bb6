// Items of the Secret Service through libsecret: generic passwords of our own schema with the
// attributes "service" and "account", in the default collection, values as text/plain secrets.
// libsecret's synchronous calls run their own main context, so any thread may call them.

#include <libsecret/secret.h>

#include <memory>
#include <string>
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

class SecretServiceStore final : public SecretStore {
 protected:
  std::expected<std::optional<SecretText>, SecretStoreError> read(std::string_view service,
                                                                  std::string_view account) override {
    const std::string s(service), a(account);
    GError* raw_error = nullptr;
    // Searching ourselves, rather than through secret_password_lookup, tells a locked item
    // (whose unlocking prompt nobody answered) from a missing one.
    ItemListPtr items(secret_service_search_sync(
        nullptr, schema(), attributes(s, a).get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw_error));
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

  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    const std::string s(service), a(account);
    const std::string label = fmt::format("{} ({})", s, a);
    // libsecret copies the value into its own non-pageable memory and wipes it when done.
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes(s, a).get(), SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), secret.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(to_store_error(error.get()));
    if (!stored) return std::unexpected(SecretStoreError::platform_failure("the item was not stored"));
    return {};
  }

  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* raw_error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes(s, a).get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(to_store_error(error.get()));
    return removed != FALSE;
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace kf_platform
