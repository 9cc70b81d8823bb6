/*
 * Checks how base directories and per-application directories are worked out from a set of
 * environment values. The first two tests fill an XdgEnvironment by hand and compare tables of
 * results, so they do not depend on the machine they run on. The last two change real variables
 * through ScopedEnv and then call XdgEnvironment::from_process, so the variables must be in place
 * before that call.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_platform/user_dirs.hpp"
#include "kf_test/scoped_env.hpp"

namespace kf_platform {
namespace {

// Puts either outcome into one string, so a single table column can expect a path or a failure.
// The expected paths start with "/", so the "error: " prefix cannot be mistaken for one.
std::string show(const std::expected<std::filesystem::path, UserDirsError>& p) {
  return p ? p->string() : "error: " + p.error().message();
}

TEST(UserDirs, VariablesThenHomeFallbacks) {
  XdgEnvironment set;
  set.home = "/home/ana";
  set.data_home = "/xdg/data";
  set.config_home = "/xdg/config";
  set.cache_home = "/xdg/cache";
  set.runtime_dir = "/run/user/1000";

  XdgEnvironment unset;
  unset.home = "/home/ana";

  XdgEnvironment relative;  // relative and empty values count as unset
  relative.home = "/home/ana";
  relative.data_home = "xdg/data";
  relative.config_home = "";
  relative.cache_home = "./cache";
  relative.runtime_dir = "run";

  // Without a home only the fallbacks fail: Data has no variable of its own and gives an error,
  // while Runtime is answered by its variable.
  XdgEnvironment homeless;
  homeless.runtime_dir = "/run/user/1000";

  struct Case {
    const XdgEnvironment* env;
    UserDir which;
    std::string want;
  };
  // With no usable runtime_dir, Runtime lands on the same path as Cache, here /home/ana/.cache.
  const std::vector<Case> cases = {
      {&set, UserDir::Data, "/xdg/data"},
      {&set, UserDir::Config, "/xdg/config"},
      {&set, UserDir::Cache, "/xdg/cache"},
      {&set, UserDir::Runtime, "/run/user/1000"},
      {&unset, UserDir::Data, "/home/ana/.local/share"},
      {&unset, UserDir::Config, "/home/ana/.config"},
      {&unset, UserDir::Cache, "/home/ana/.cache"},
      {&unset, UserDir::Runtime, "/home/ana/.cache"},
      {&relative, UserDir::Data, "/home/ana/.local/share"},
      {&relative, UserDir::Config, "/home/ana/.config"},
      {&relative, UserDir::Cache, "/home/ana/.cache"},
      {&relative, UserDir::Runtime, "/home/ana/.cache"},
      {&homeless, UserDir::Data, "error: the home directory is unknown"},
      {&homeless, UserDir::Runtime, "/run/user/1000"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(show(user_dir(*cases[i].env, cases[i].which)), cases[i].want) << "case " << i;
  }
}

TEST(UserDirs, ApplicationDirectoriesJoinTheName) {
  XdgEnvironment env;
  env.home = "/home/ana";
  env.runtime_dir = "/run/user/1000";
  struct Case {
    AppDir which;
    std::string app, want;
  };
  // Log is a "logs" folder below the application's data directory. The refused names would not
  // give a folder of their own under the base: "." is the base itself, ".." climbs out, and
  // joining an absolute path with std::filesystem replaces the base.
  const std::vector<Case> cases = {
      {AppDir::Config, "com.example.app", "/home/ana/.config/com.example.app"},
      {AppDir::Data, "com.example.app", "/home/ana/.local/share/com.example.app"},
      {AppDir::LocalData, "com.example.app", "/home/ana/.local/share/com.example.app"},
      {AppDir::Cache, "com.example.app", "/home/ana/.cache/com.example.app"},
      {AppDir::Log, "com.example.app", "/home/ana/.local/share/com.example.app/logs"},
      {AppDir::Runtime, "com.example.app", "/run/user/1000/com.example.app"},
      {AppDir::Data, "Kelpforge", "/home/ana/.local/share/Kelpforge"},
      {AppDir::Data, "", "error: invalid application directory name: \"\""},
      {AppDir::Data, ".", "error: invalid application directory name: \".\""},
      {AppDir::Data, "..", "error: invalid application directory name: \"..\""},
      {AppDir::Config, "../escape", "error: invalid application directory name: \"../escape\""},
      {AppDir::Config, "/abs", "error: invalid application directory name: \"/abs\""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(show(app_dir(env, cases[i].which, cases[i].app)), cases[i].want) << "case " << i;
  }
  // The explicit length keeps the NUL and the "b" in the name; a plain literal would shrink to the
  // valid name "a".
  EXPECT_FALSE(app_dir(env, AppDir::Data, std::string("a\0b", 3)).has_value());
}

using kf_test::ScopedEnv;

TEST(UserDirs, ProcessEnvironmentIsReadOnce) {
  ScopedEnv home("HOME", "/home/test-user");
  ScopedEnv data("XDG_DATA_HOME", "/data/test");
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/test");
  const XdgEnvironment env = XdgEnvironment::from_process();
  EXPECT_EQ(env.home, "/home/test-user");
  EXPECT_EQ(env.data_home, "/data/test");
  // A relative value is dropped while reading, so it looks the same as the unset cache variable.
  EXPECT_EQ(env.config_home, std::nullopt);
  EXPECT_EQ(env.cache_home, std::nullopt);
  EXPECT_EQ(env.runtime_dir, "/run/test");
}

TEST(UserDirs, WithoutHomeTheUserDatabaseAnswers) {
  ScopedEnv home("HOME", std::nullopt);
  const XdgEnvironment env = XdgEnvironment::from_process();
  // Must stop the test here, since the next check dereferences home. It needs an account with a
  // home directory in the user database.
  ASSERT_TRUE(env.home.has_value()) << "this user has no home directory in the user database";
  EXPECT_TRUE(env.home->starts_with("/")) << *env.home;
}

}  // namespace
}  // namespace kf_platform
