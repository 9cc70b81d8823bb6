// The composition's store and enclave for the device-factor commands, by credential-store
// choice.

#include <gtest/gtest.h>

#include <fstream>

#include "device_factor/commands.hpp"
#include "device_factor/key_sources.hpp"
#include "device_factor/names.hpp"
#include "device_factor_support.hpp"
#include "kf_platform/enclave_in_memory.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace testing;
using kf_platform::SecretStoreChoice;

// The store is held in a local for the whole call because the Deps built from it refer to that
// object. The diagnostics callback is replaced by one that drops its text, and as_page_sees turns
// a failure into a plain string, so tests can compare errors directly.
std::expected<DeviceKeyInfo, std::string> public_key_via(const KeySources& sources) {
  auto store = sources.store();
  auto deps = sources.deps(*store);
  deps.diagnostics = [](std::string_view) {};
  return as_page_sees(device_factor_public_key(deps));
}

// Each public_key_via call asks the same KeySources for its store again. Equal keys therefore show
// that the items outlive a single call; a fresh memory store per call would make a second key.
TEST(KeySourcesTest, MemoryItemsLastAcrossCalls) {
  const KeySources sources({SecretStoreChoice::Kind::Memory, {}}, nullptr);
  auto first = public_key_via(sources);
  auto second = public_key_via(sources);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->public_key_jwk, second->public_key_jwk);
  EXPECT_EQ(first->fingerprint, second->fingerprint);
  EXPECT_FALSE(first->hardware_backed) << "no enclave given: the software key";
}

// Each KeySources is a temporary that is gone after its statement, so the second can agree with
// the first only by reading what was left under the "keys" folder.
TEST(KeySourcesTest, DirectoryItemsLastAcrossValues) {
  TempDir dir;
  const SecretStoreChoice choice{SecretStoreChoice::Kind::Directory, dir.path() / "keys"};
  auto first = public_key_via(KeySources(choice, nullptr));
  auto second = public_key_via(KeySources(choice, nullptr));
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(first->public_key_jwk, second->public_key_jwk);
  EXPECT_EQ(first->fingerprint, second->fingerprint);
}

// A path below a regular file cannot become a directory, whatever the permissions. The expected
// text is taken from make_file_secret_store itself, so the test pins that the command passes the
// error on, not its wording.
TEST(KeySourcesTest, DirectoryThatCannotBeOpenedFailsOnlyWhereAnItemIsNeeded) {
  TempDir dir;
  const auto blocker = dir.path() / "a-file";
  std::ofstream(blocker) << "not a directory";
  const auto where = blocker / "keys";
  const std::string want = kf_platform::make_file_secret_store(where).error().message();

  const KeySources sources({SecretStoreChoice::Kind::Directory, where}, std::make_shared<kf_platform::InMemoryEnclave>());
  EXPECT_EQ(public_key_via(sources), std::unexpected(want));
  auto store = sources.store();
  // "AA" is base64url for one zero byte, a minimal well-formed message to sign.
  auto signature = device_factor_sign(sources.deps(*store), "AA");
  EXPECT_TRUE(signature.has_value()) << "the enclave key signs without the store";
}

// Only the fixed prefix is compared, which leaves the reason after it free to change.
TEST(KeySourcesTest, UnavailableChoiceAnswersLikeAnUnavailableKeychain) {
  const KeySources sources({SecretStoreChoice::Kind::Unavailable, {}}, nullptr);
  auto answer = public_key_via(sources);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Couldn't access platform secure storage: ")) << answer.error();
}

// The count of one in the enclave shows where the key was made; hardware_backed alone would only
// show what the answer claims.
TEST(KeySourcesTest, GivenEnclaveHoldsTheKey) {
  auto enclave = std::make_shared<kf_platform::InMemoryEnclave>();
  const KeySources sources({SecretStoreChoice::Kind::Memory, {}}, enclave);
  auto answer = public_key_via(sources);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->hardware_backed);
  EXPECT_EQ(enclave->created_keys(), 1U);
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
