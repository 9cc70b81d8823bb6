// How the users of one credential-store choice come by their store: opened once and shared
// by every copy of the source, or, for a directory, opened anew for each use.

#include <filesystem>
#include <fstream>
#include <string_view>

#include <gtest/gtest.h>

#include "kf_platform/secret_store_choice.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = SecretStoreChoice::Kind;

std::shared_ptr<SecretStore> opened(const SecretStoreSource& source) {
  auto store = source.open();
  EXPECT_TRUE(store.has_value()) << store.error().message();
  return store.value_or(nullptr);
}

TEST(SecretStoreSource, KeptStoresAreOpenedOnceAndSharedByEveryCopy) {
  struct Case {
    std::string_view name;
    Kind kind;
  };
  // The Secret Service store contacts nothing before its first call.
  for (const Case& c : {Case{"secret service", Kind::System}, Case{"memory", Kind::Memory},
                        Case{"unavailable", Kind::Unavailable}}) {
    SCOPED_TRACE(c.name);
    const SecretStoreSource source(SecretStoreChoice{c.kind, {}, 250ms});
    const SecretStoreSource copy = source;  // NOLINT(performance-unnecessary-copy-initialization)
    const auto first = opened(source);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(opened(source), first);
    EXPECT_EQ(opened(copy), first);
    EXPECT_EQ(copy.service_timeout(), 250ms);
  }

  // Two sources of one choice are two stores: the memory items of one are not the other's.
  const SecretStoreSource one(SecretStoreChoice{Kind::Memory, {}});
  const SecretStoreSource other(SecretStoreChoice{Kind::Memory, {}});
  ASSERT_TRUE(opened(one)->set("s", "a", "v").has_value());
  EXPECT_TRUE(opened(one)->get("s", "a")->has_value());
  EXPECT_FALSE(opened(other)->get("s", "a")->has_value());
}

TEST(SecretStoreSource, ADirectoryIsOpenedForEachUse) {
  const kf_test::TempDir tmp("kf-store-source");
  const fs::path dir = tmp.path() / "items";
  const SecretStoreSource source(SecretStoreChoice{Kind::Directory, dir});
  EXPECT_FALSE(fs::exists(dir)) << "nothing is opened before the first use";

  const auto first = opened(source);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->set("s", "a", "v").has_value());
  EXPECT_NE(opened(source), first);
  EXPECT_TRUE(opened(source)->get("s", "a")->has_value()) << "every use sees the same folder";

  // The folder is checked on each use: one that cannot be made fails that use only.
  fs::remove_all(dir);
  std::ofstream(dir) << "not a folder";
  const auto blocked = source.open();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), make_file_secret_store(dir).error().message());
  fs::remove(dir);
  EXPECT_NE(opened(source), nullptr);
}

TEST(SecretStoreSource, AGivenStoreServesEveryUse) {
  std::shared_ptr<SecretStore> given = make_memory_secret_store();
  const SecretStoreSource source(given, 1500ms);
  EXPECT_EQ(opened(source), given);
  EXPECT_EQ(source.service_timeout(), 1500ms);

  // None given: a store that is never available.
  const SecretStoreSource none(nullptr);
  EXPECT_EQ(none.service_timeout(), kDefaultSecretServiceTimeout);
  EXPECT_TRUE(opened(none)->get("s", "a").error().is<SecretStoreError::NoStorageAccess>());
}

}  // namespace
}  // namespace kf_platform
