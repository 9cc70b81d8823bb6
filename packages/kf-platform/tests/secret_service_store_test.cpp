// The Secret Service store as other Secret Service clients see it, and when it is out of reach.

#include <libsecret/secret.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kf_test/child_session.hpp"
#include "kf_platform/secret_store.hpp"

namespace kf_platform {
namespace {

using kf_test::ChildEnv;

// Every item that carries these attributes, whatever its schema, with its attributes and value.
struct FoundItem {
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string value;
};

std::vector<FoundItem> search(const std::map<std::string, std::string>& wanted) {
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [k, v] : wanted) g_hash_table_insert(query, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, query,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error);
  g_hash_table_unref(query);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::vector<FoundItem> found;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    FoundItem f;
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, attrs);
    while (g_hash_table_iter_next(&it, &k, &v)) f.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(attrs);
    gchar* label = secret_item_get_label(item);
    f.label = label;
    g_free(label);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* bytes = secret_value_get(value, &n);
      f.value.assign(bytes, n);
      secret_value_unref(value);
    }
    found.push_back(std::move(f));
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

TEST(SecretServiceStore, ItemsAreGenericPasswordsWithServiceAndAccount) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    auto store = make_secret_service_store();
    ASSERT_TRUE(store->set("kelpforge-rdp", "pq-identity-v1:com.example.app", "{\"v\":2}").has_value());

    auto found = search({{"service", "kelpforge-rdp"}, {"account", "pq-identity-v1:com.example.app"}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attributes, (std::map<std::string, std::string>{
                                       {"service", "kelpforge-rdp"},
                                       {"account", "pq-identity-v1:com.example.app"},
                                       {"xdg:schema", "org.kelpforge.GenericPassword"},
                                   }));
    EXPECT_EQ(found[0].label, "kelpforge-rdp (pq-identity-v1:com.example.app)");
    EXPECT_EQ(found[0].value, "{\"v\":2}");

    // Replacing keeps one item.
    ASSERT_TRUE(store->set("kelpforge-rdp", "pq-identity-v1:com.example.app", "{\"v\":3}").has_value());
    found = search({{"service", "kelpforge-rdp"}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, "{\"v\":3}");
  });
}

TEST(SecretServiceStore, LockedKeyringIsNoStorageAccess) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    auto store = make_secret_service_store();
    ASSERT_TRUE(store->set("svc", "acct", "v").has_value());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    GList* collections = secret_service_get_collections(service);
    GList* locked = nullptr;
    const int n = secret_service_lock_sync(service, collections, nullptr, &locked, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_GT(n, 0);
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    // Unlocking needs a prompt, which nobody can answer here.
    auto got = store->get("svc", "acct");
    // The item is there but cannot be read: that is no "no item".
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "Couldn't access platform secure storage: the item is locked");
    auto set = store->set("svc", "acct", "w");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind(), SecretStoreError::Kind::NoStorageAccess) << set.error().message();
  });
}

TEST(SecretServiceStore, NoSessionBusIsNoStorageAccess) {
  kf_test::run_in(ChildEnv::NoSessionBus, [] {
    auto store = make_secret_service_store();
    const std::string prefix = "Couldn't access platform secure storage: ";
    auto got = store->get("svc", "acct");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with(prefix)) << got.error().message();
    auto set = store->set("svc", "acct", "v");
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(set.error().message().starts_with(prefix)) << set.error().message();
    auto removed = store->remove("svc", "acct");
    ASSERT_FALSE(removed.has_value());
    EXPECT_TRUE(removed.error().message().starts_with(prefix)) << removed.error().message();
  });
}

}  // namespace
}  // namespace kf_platform
