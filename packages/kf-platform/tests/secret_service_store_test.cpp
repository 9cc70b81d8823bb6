// The Secret Service store as other Secret Service clients see it, and when it is out of reach.

#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kf_test/child_session.hpp"
#include "kf_test/own_session_bus.hpp"
#include "kf_test/temp_dir.hpp"
#include "kf_platform/secret_store.hpp"

namespace kf_platform {
inline void PrintTo(const SecretStoreError& error, std::ostream* out) { *out << error.message(); }
namespace {

using kf_core::util::SecretBuffer;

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
    EXPECT_TRUE(set.error().is<SecretStoreError::NoStorageAccess>() || set.error().is<SecretStoreError::TimedOut>())
        << set.error().message();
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

// Stops the private keyring daemon (by its pid) for as long as it lives.
class StoppedDaemon {
 public:
  StoppedDaemon() : pid_(kf_test::keyring_daemon_pid()) {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~StoppedDaemon() { resume(); }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }
  bool ok() const { return pid_ > 0; }

 private:
  int pid_;
};

// Asks until the store answers without a timeout (a probe has found the service again), for
// at most a few timeouts; the last answer.
std::expected<std::optional<SecretBuffer>, SecretStoreError> answered_again(SecretStore& store,
                                                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + 3 * timeout + std::chrono::seconds(2);
  for (;;) {
    auto got = store.get("svc", "acct");
    if (got || !got.error().is<SecretStoreError::TimedOut>() || std::chrono::steady_clock::now() > deadline) {
      return got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(SecretServiceStore, StoppedDaemonTimesOutEveryCall) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    using namespace std::chrono;
    constexpr milliseconds kTimeout{1500};
    auto store = make_secret_service_store({kTimeout});
    ASSERT_TRUE(store->set("svc", "acct", "before").has_value());

    StoppedDaemon stopped;
    ASSERT_TRUE(stopped.ok());
    const std::string want = "Couldn't access platform secure storage: did not answer within 1500 ms";
    // Generous bound: the call must end near its timeout, long before the bus's own 25 s.
    const auto bound = kTimeout + seconds(5);
    auto timed = [&](auto call) {
      const auto start = steady_clock::now();
      auto result = call();
      EXPECT_LT(steady_clock::now() - start, bound);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), want);
      EXPECT_TRUE(result.error().template is<SecretStoreError::TimedOut>());
    };
    timed([&] { return store->get("svc", "acct"); });
    timed([&] { return store->set("svc", "acct", "during"); });
    timed([&] { return store->remove("svc", "other"); });

    stopped.resume();
    // The service answers again once a probe has found it; a write given up meanwhile may
    // still have been carried out.
    auto got = answered_again(*store, kTimeout);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_TRUE((*got)->view() == "before" || (*got)->view() == "during") << (*got)->view();
  });
}

TEST(SecretServiceStore, QueuedCallsShareOneTimeout) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    using namespace std::chrono;
    constexpr milliseconds kTimeout{1000};
    constexpr int kCallers = 10;
    std::shared_ptr<SecretStore> store = make_secret_service_store({kTimeout});
    ASSERT_TRUE(store->set("svc", "acct", "kept").has_value());

    StoppedDaemon stopped;
    ASSERT_TRUE(stopped.ok());
    // Ten callers at once, each starting a little after the one before: they share the
    // first call's timeout instead of each waiting through one of its own.
    const auto start = steady_clock::now();
    std::vector<std::thread> callers;
    std::vector<std::optional<SecretStoreError>> errors(kCallers);
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        std::this_thread::sleep_for(milliseconds(40 * i));
        auto got = store->get("svc", "acct");
        if (!got) errors[static_cast<std::size_t>(i)] = got.error();
      });
    }
    for (auto& caller : callers) caller.join();
    const auto all_answered = steady_clock::now() - start;
    for (const auto& error : errors) {
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(error->is<SecretStoreError::TimedOut>()) << error->message();
    }
    EXPECT_LT(all_answered, 2 * kTimeout) << "the callers waited one after the other";

    // A store that just timed out answers at once while the service stays silent.
    for (int i = 0; i < 3; ++i) {
      const auto asked = steady_clock::now();
      auto got = store->set("svc", "acct", "later");
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().is<SecretStoreError::TimedOut>()) << got.error().message();
      EXPECT_LT(steady_clock::now() - asked, kTimeout / 2);
    }

    stopped.resume();
    auto got = answered_again(*store, kTimeout);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->has_value());
  });
}

TEST(SecretServiceStore, RestartedDaemonIsFoundAgain) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    constexpr std::chrono::milliseconds kTimeout{3000};
    auto store = make_secret_service_store({kTimeout});
    ASSERT_TRUE(store->set("svc", "acct", "before the restart").has_value());

    std::string why;
    ASSERT_NE(kf_test::restart_keyring_daemon(&why), 0) << why;

    // The same store, its next call: the connection to the old daemon is gone, a new one is
    // made.
    auto got = store->get("svc", "acct");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->view(), "before the restart");
    ASSERT_TRUE(store->set("svc", "acct", "after the restart").has_value());
    auto again = store->get("svc", "acct");
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->view(), "after the restart");
    auto removed = store->remove("svc", "acct");
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_TRUE(*removed);
  });
}

TEST(SecretServiceStore, RestartedSessionBusIsFoundAgain) {
  kf_test::run_in(ChildEnv::Plain, [] {
    kf_test::TempDir dir;
    auto bus = kf_test::OwnSessionBus::start(dir.path());
    if (!bus) GTEST_SKIP() << "no session bus of the test's own: " << bus.error();
    constexpr std::chrono::milliseconds kTimeout{3000};
    auto store = make_secret_service_store({kTimeout});
    ASSERT_TRUE(store->set("svc", "acct", "before the restart").has_value());

    // The bus goes away under the running store and comes back at the same address.
    auto restarted = (*bus)->restart();
    ASSERT_TRUE(restarted.has_value()) << restarted.error();

    // The same store, its next calls: the closed connection is dropped and a new one made.
    for (int round = 0; round < 2; ++round) {
      auto got = store->get("svc", "acct");
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->view(), round == 0 ? "before the restart" : "after the restart");
      ASSERT_TRUE(store->set("svc", "acct", "after the restart").has_value());
    }
    auto removed = store->remove("svc", "acct");
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_TRUE(*removed);
  });
}

// A store whose every call takes the next answer of a script, counting the calls.
class ScriptedStore final : public SecretStore {
 public:
  std::vector<SecretStoreError> errors;  // answered in order; success once they run out
  int calls = 0;

 protected:
  std::expected<std::optional<SecretBuffer>, SecretStoreError> read(std::string_view, std::string_view) override {
    if (auto e = next()) return std::unexpected(*e);
    return std::optional<SecretBuffer>(SecretBuffer(std::string_view("v")));
  }
  std::expected<void, SecretStoreError> write(std::string_view, std::string_view, std::string_view) override {
    if (auto e = next()) return std::unexpected(*e);
    return {};
  }
  std::expected<bool, SecretStoreError> erase(std::string_view, std::string_view) override {
    if (auto e = next()) return std::unexpected(*e);
    return true;
  }

 private:
  std::optional<SecretStoreError> next() {
    const auto index = static_cast<std::size_t>(calls++);
    if (index < errors.size()) return errors[index];
    return std::nullopt;
  }
};

TEST(LatchTimeouts, AfterOneTimeoutTheViewAnswersWithoutAsking) {
  auto scripted = std::make_shared<ScriptedStore>();
  const auto locked = SecretStoreError::no_storage_access("locked");
  const auto timeout = SecretStoreError::timed_out("10000 ms");
  scripted->errors = {locked, timeout};

  auto view = latch_timeouts(scripted);
  // Other failures pass through and latch nothing.
  EXPECT_EQ(view->get("s", "a").error(), locked);
  EXPECT_EQ(view->set("s", "a", "v").error(), timeout);
  EXPECT_EQ(scripted->calls, 2);
  EXPECT_EQ(view->get("s", "a").error(), timeout);
  EXPECT_EQ(view->set("s", "a", "v").error(), timeout);
  EXPECT_EQ(view->remove("s", "a").error(), timeout);
  EXPECT_EQ(scripted->calls, 2) << "a latched view asks the store no more";

  // A fresh view of the same store asks it again.
  auto fresh = latch_timeouts(scripted);
  EXPECT_TRUE(fresh->get("s", "a").has_value());
  EXPECT_EQ(scripted->calls, 3);
  // Bad arguments are refused before the store is asked, as by every store.
  EXPECT_TRUE(fresh->get("s", std::string_view("a\0b", 3)).error().is<SecretStoreError::InvalidAttribute>());
}

}  // namespace
}  // namespace kf_platform
