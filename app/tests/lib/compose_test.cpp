// What a composition sets up besides its plug-ins: one credential store for the device
// identity and the device-factor key.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "device_factor/key_sources.hpp"
#include "kelpforge_rdp_session/identity/account.hpp"
#include "rdp/identity.hpp"

namespace kelpforge_app_lib {
namespace {

TEST(Compose, TheIdentityAndTheDeviceFactorShareOneStore) {
  const testing::TempDir dir("kf-compose");
  const kf_test::ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "data").string());
  testing::ComposedApp app;
  app.start(dir.path());  // on a memory store
  const auto identity = rdp::identity::load_or_generate(app.handle());
  ASSERT_TRUE(identity.has_value()) << identity.error().message();

  const auto sources = app.handle().state<device_factor::KeySources>();
  ASSERT_NE(sources, nullptr);
  const auto item = sources->store()->get(kelpforge_rdp_session::identity::kKeychainService, identity->account());
  ASSERT_TRUE(item.has_value()) << item.error().message();
  EXPECT_TRUE(item->has_value()) << "the identity went to a store of its own";
}

}  // namespace
}  // namespace kelpforge_app_lib
