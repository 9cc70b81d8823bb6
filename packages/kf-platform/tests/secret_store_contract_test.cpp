// What every secret store promises, run against the memory store, the file store and the
// Secret Service (a private gnome-keyring-daemon in a child process).

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kf_test/child_session.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_platform {
namespace {

using kf_test::ChildEnv;
using kf_test::TempDir;

// Lets ASSERT_TRUE print the store's own error message. Only success or failure counts: a remove
// that found nothing to delete still passes.
template <class T>
::testing::AssertionResult ok(const std::expected<T, SecretStoreError>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message();
}

// Folds the two layers of a get result, an error outside and an absent item inside, into one
// optional. An error also returns nullopt, but the EXPECT has by then failed the test, so it
// cannot pass for a missing item. The bytes are copied because the view belongs to a result that
// dies on return.
std::optional<std::string> value_of(SecretStore& store, std::string_view service, std::string_view account) {
  auto got = store.get(service, account);
  EXPECT_TRUE(got.has_value()) << got.error().message();
  if (!got || !*got) return std::nullopt;
  return std::string((*got)->view());
}

class SecretStoreContract : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs the body on a store newly made for the backend named by the test parameter. The store
  // lives only as long as the call, so a body must not keep a reference to it. Any name other than
  // "memory" and "file" takes the last branch.
  void with_store(const std::function<void(SecretStore&)>& body) {
    const std::string& backend = GetParam();
    if (backend == "memory") {
      body(*make_memory_secret_store());
    } else if (backend == "file") {
      // Declared before the store so that it is destroyed after it, and the folder outlasts its
      // user.
      TempDir dir;
      auto store = make_file_secret_store(dir.path() / "secrets");
      ASSERT_TRUE(store.has_value()) << store.error().message();
      body(**store);
    } else {
      // The store is made inside the callback, so it is created in the child session rather than
      // in the test's own environment.
      kf_test::run_in(ChildEnv::PrivateKeyring, [&] { body(*make_secret_service_store()); });
    }
  }
};

TEST_P(SecretStoreContract, MissingItemIsNoValueAndNothingToRemove) {
  with_store([](SecretStore& store) {
    auto got = store.get("kelpforge-rdp", "pq-identity-v1:com.example.app");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // This asks the inner optional: the lookup worked and found no item.
    EXPECT_FALSE(got->has_value());
    auto removed = store.remove("kelpforge-rdp", "pq-identity-v1:com.example.app");
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_FALSE(*removed);
  });
}

TEST_P(SecretStoreContract, SetReplacesAndRemoveDeletes) {
  with_store([](SecretStore& store) {
    ASSERT_TRUE(ok(store.set("com.example.device-factor", "install-fingerprint", "first")));
    EXPECT_EQ(value_of(store, "com.example.device-factor", "install-fingerprint"), "first");
    ASSERT_TRUE(ok(store.set("com.example.device-factor", "install-fingerprint", "second")));
    EXPECT_EQ(value_of(store, "com.example.device-factor", "install-fingerprint"), "second");

    auto removed = store.remove("com.example.device-factor", "install-fingerprint");
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_TRUE(*removed);
    EXPECT_EQ(value_of(store, "com.example.device-factor", "install-fingerprint"), std::nullopt);
    // Removing the same item again is not an error; the result just turns from true to false.
    removed = store.remove("com.example.device-factor", "install-fingerprint");
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(*removed);
  });
}

TEST_P(SecretStoreContract, ServiceAndAccountBothNameTheItem) {
  with_store([](SecretStore& store) {
    // Pairs that a naive joining of the two names would confuse.
    const std::vector<std::pair<std::string, std::string>> items = {
        {"svc", "a"}, {"svc", "b"}, {"svc2", "a"}, {"a:b", "c"}, {"a", "b:c"}, {"ab", ""}, {"a", "b"}, {"", "ab"},
    };
    // All items are stored before any is read, so two pairs sharing a slot would show up as an
    // overwritten value. Joined with a colon, items 3 and 4 would both be "a:b:c" and item 3 would
    // read "value 4"; joined with nothing, items 5, 6 and 7 would all be "ab".
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_TRUE(ok(store.set(items[i].first, items[i].second, "value " + std::to_string(i))));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(value_of(store, items[i].first, items[i].second), "value " + std::to_string(i))
          << items[i].first << " / " << items[i].second;
    }
    for (const auto& [service, account] : items) ASSERT_TRUE(ok(store.remove(service, account)));
  });
}

TEST_P(SecretStoreContract, ValuesComeBackByteForByte) {
  with_store([](SecretStore& store) {
    // The empty string must come back as a present, empty value, which differs from nullopt. The
    // explicit length 10 keeps the bytes after the NUL (3 + 1 + 6); without it the string would
    // end at "nul".
    const std::vector<std::string> values = {
        "",
        "eyJ2IjoyfQ",
        "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x91",
        std::string("nul\0inside", 10),
        std::string(256 * 1024, 'k'),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(ok(store.set("values", std::to_string(i), values[i]))) << i;
      EXPECT_EQ(value_of(store, "values", std::to_string(i)), values[i]) << i;
    }
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_TRUE(ok(store.remove("values", std::to_string(i))));
  });
}

TEST_P(SecretStoreContract, RefusesWhatItCannotHoldAndStoresNothing) {
  with_store([](SecretStore& store) {
    struct Case {
      std::string service, account, value, want;
    };
    // Several of the malformed texts have plausible lead and continuation bytes, so a check of the
    // byte pattern alone would let them through. The explicit lengths keep the NUL characters
    // inside the names.
    const std::vector<Case> cases = {
        {"bad\xFF", "acct", "v", "Attribute service is invalid: not UTF-8 text"},
        {"svc", "acct\xC0\xAF", "v", "Attribute account is invalid: not UTF-8 text"},
        {std::string("s\0s", 3), "acct", "v", "Attribute service is invalid: contains a NUL character"},
        {"svc", std::string("a\0", 2), "v", "Attribute account is invalid: contains a NUL character"},
        {"svc", "acct", "\xED\xA0\x80", "Data is not UTF-8 encoded"},
        {"svc", "acct", "\xF4\x90\x80\x80", "Data is not UTF-8 encoded"},
    };
    for (const auto& c : cases) {
      auto set = store.set(c.service, c.account, c.value);
      ASSERT_FALSE(set.has_value()) << c.want;
      EXPECT_EQ(set.error().message(), c.want);
      // Bad names must be refused by get and remove with the same message as by set. A bad value
      // concerns set alone, as the other two take no value.
      if (c.want.starts_with("Attribute")) {
        auto got = store.get(c.service, c.account);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.want);
        auto removed = store.remove(c.service, c.account);
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().message(), c.want);
      }
    }
    // The cases with a bad value use this valid pair, so an item here would mean that a refused
    // set had still written something.
    EXPECT_EQ(value_of(store, "svc", "acct"), std::nullopt);
  });
}

TEST_P(SecretStoreContract, ThreadsShareOneStore) {
  with_store([](SecretStore& store) {
    constexpr int kThreads = 4;
    constexpr int kItems = 10;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector never grows, so the counts need no
    // lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
      // The loop variable is copied because it changes while the threads run. Everything else is
      // captured by reference, which holds because the threads are joined before those locals go
      // away.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kItems; ++i) {
          const std::string account = std::to_string(t) + "/" + std::to_string(i);
          if (!store.set("threads", account, "v" + account)) ++failures[t];
          auto got = store.get("threads", account);
          if (!got || !*got || (*got)->view() != "v" + account) ++failures[t];
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Reads all 4 x 10 items again after the join: a write lost to another thread's later write
    // would show here even if the writer's own read had succeeded.
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kItems; ++i) {
        const std::string account = std::to_string(t) + "/" + std::to_string(i);
        EXPECT_EQ(value_of(store, "threads", account), "v" + account);
        ASSERT_TRUE(ok(store.remove("threads", account)));
      }
    }
  });
}

// The parameter doubles as the test name suffix, where GoogleTest accepts only letters, digits and
// underscores. The strings must also match the names with_store compares against.
INSTANTIATE_TEST_SUITE_P(Backends, SecretStoreContract, ::testing::Values("memory", "file", "secret_service"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kf_platform
