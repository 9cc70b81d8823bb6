// The window-state plug-in in a running application: restore at creation, the file at exit,
// and its commands.
#include <gtest/gtest.h>

#include <fstream>

#include "kf_webview/plugins/window_state.hpp"
#include "kf_webview/plugins/window_state/state_file.hpp"
#include "plugin_test_support.hpp"

namespace kf_webview {
namespace {

using namespace testing;
namespace ws = plugins::window_state;

// start() passes these to grant_main, and each command invoked in the tests below is on the list,
// so a test of a further command needs its key here too.
const std::vector<std::string> kKeys = {"plugin:window-state|filename", "plugin:window-state|restore_state",
                                        "plugin:window-state|save_window_state"};

// The application starts only when a test calls start(), which leaves a test room to put a state
// file in place first.
class WindowStatePlugin : public ::testing::Test {
 protected:
  void SetUp() override { xdg_.emplace(tmp_.path()); }
  void TearDown() override { xdg_.reset(); }

  // Lies inside the temporary home set up in SetUp, under the application identifier, so no real
  // user's state is read or written.
  std::filesystem::path file() const { return tmp_.path() / "config" / "test.example.app" / ".window-state.json"; }

  // This application's pop-out windows are the "popout-" ones.
  void start() {
    Builder builder;
    builder.plugin(std::make_unique<plugins::WindowStatePlugin>());
    auto context = gated_context(grant_main(kKeys));
    context.config.transient_window_prefix = "popout-";
    app_.start(std::move(builder), std::move(context));
  }

  // Members are destroyed in reverse order, so the application goes before the folder that holds
  // its files.
  TempDir tmp_;
  std::optional<XdgHome> xdg_;
  RunningApp app_;
};

TEST_F(WindowStatePlugin, RestoresSizeButNeverHidesAndWritesTheFileAtExit) {
  // Written before start(), because the state is restored while the window is created.
  ASSERT_TRUE(ws::write_window_states(file(), {{"main", ws::WindowState{1000, 700, 5000, 5000, 5000, 5000, false, false, true, false}}}));
  start();
  const auto main = app_.handle().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->inner_size, (LogicalSize{1000, 700}));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->position);  // no screen known: the saved position is not trusted

  WindowConfig popout;
  // The label begins with the prefix set in start(), and that is what keeps this window out of the
  // saved file.
  popout.label = "popout-a";
  popout.inner_size = {640, 480};
  ASSERT_TRUE(app_.handle().create_window(popout));
  // Differs from the 1000 x 700 in the prepared file, so the check after exit cannot pass on the
  // old content.
  ASSERT_TRUE(app_.handle().set_window_size("main", {900, 600}));
  app_.on_main([&] { app_.backend().request_close("popout-a"); });
  app_.on_main([&] { app_.backend().request_close("main"); });
  // The file is read only after the exit, since that is when it is written.
  ASSERT_EQ(app_.wait_for_exit(), 0);

  const auto saved = ws::read_window_states(file());
  ASSERT_EQ(saved.size(), 1u);  // the pop-out window is not kept
  EXPECT_EQ(saved.at("main").width, 900u);
  EXPECT_EQ(saved.at("main").height, 600u);
  EXPECT_TRUE(saved.at("main").visible);
}

TEST_F(WindowStatePlugin, BrokenFileCountsAsNoState) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "{not json";
  start();
  // With the file unreadable as JSON, the start goes on and the window has 1280 x 800.
  EXPECT_EQ(app_.handle().window("main")->inner_size, (LogicalSize{1280, 800}));
}

TEST_F(WindowStatePlugin, Commands) {
  start();
  EXPECT_EQ(app_.invoke("plugin:window-state|filename"), ok_json(".window-state.json"));
  ASSERT_TRUE(app_.handle().set_window_size("main", {700, 500}));
  EXPECT_EQ(app_.invoke("plugin:window-state|save_window_state", Json{{"flags", 63}}), ok_json(nullptr));
  EXPECT_EQ(ws::read_window_states(file()).at("main").width, 700u);

  // This size is not saved, so coming back to 700 x 500 below proves that the restore used the
  // saved state and not the current one.
  ASSERT_TRUE(app_.handle().set_window_size("main", {300, 200}));
  EXPECT_EQ(app_.invoke("plugin:window-state|restore_state", Json{{"label", "main"}, {"flags", 1}}), ok_json(nullptr));
  EXPECT_EQ(app_.handle().window("main")->inner_size, (LogicalSize{700, 500}));
  EXPECT_EQ(app_.invoke("plugin:window-state|restore_state", Json{{"label", "nope"}, {"flags", 1}}),
            error_text("window not found: nope"));
  // Only the failure is checked here, not its wording.
  EXPECT_FALSE(app_.invoke("plugin:window-state|save_window_state", Json{{"flags", -1}}).ok);
  EXPECT_EQ(app_.invoke("plugin:window-state|save_window_state", Json::object()),
            error_text("invalid args `flags` for command `plugin:window-state|save_window_state`: command "
                       "plugin:window-state|save_window_state missing required key flags"));
}

}  // namespace
}  // namespace kf_webview
