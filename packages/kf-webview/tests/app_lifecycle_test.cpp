// Building and running: plug-in set-up order, windows from the configuration, the setup hook,
// window callbacks, close requests, the end of the loop and window operations from workers.

#include <gtest/gtest.h>

#include <future>

#include "kf_webview/fatal.hpp"
#include "test_app.hpp"

namespace kf_webview {
namespace {

using testing::RunningApp;
using testing::test_context;

// Ordered log shared by the plug-ins, the hooks and the test body. The lock is there because
// callbacks can write from the application's thread while the test holds the same journal; get
// returns a copy, so the caller compares lines without holding the lock.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::scoped_lock lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::scoped_lock lock(mutex);
    return lines;
  }
};

// Plug-in that writes one journal line per callback, so that the order across several plug-ins can
// be compared as one list. The two flags choose how setup ends; fail is tested first and wins if
// both are set.
class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<Journal> journal, bool fail = false, bool hand_over = false)
      : name_(std::move(name)), journal_(std::move(journal)), fail_(fail), hand_over_(hand_over) {}
  std::string_view name() const override { return name_; }
  std::expected<SetupOutcome, Error> setup(AppHandle, const Json& config) override {
    // The line is written before the outcome is chosen, so a failing set-up still leaves its
    // trace. A plug-in with no entry in the configuration gets null and logs just "setup a"; one
    // with an entry logs "setup b {"k":1}".
    journal_->add("setup " + name_ + (config.is_null() ? "" : " " + kf_core::util::json::dump(config)));
    if (fail_) return std::unexpected(Error::io("no disk"));
    return hand_over_ ? SetupOutcome::HandedOver : SetupOutcome::Continue;
  }
  // Logs the window's label and not the plug-in's name, so two plug-ins seeing one window leave
  // two identical "created main" lines.
  void on_window_created(AppHandle, const WindowConfig& config) override { journal_->add("created " + config.label); }
  void on_ready(AppHandle) override { journal_->add("ready " + name_); }
  void on_exit(AppHandle) override { journal_->add("exit " + name_); }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
  bool fail_;
  bool hand_over_;
};

WindowConfig labelled(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  return config;
}

// Pins the whole sequence: every set-up in the order of registration, then the windows, the hook,
// the ready calls, and the exit calls once the loop is ending.
TEST(AppLifecycle, SetsUpInOrderThenWindowsThenHookAndEndsWhenLastWindowCloses) {
  auto journal = std::make_shared<Journal>();
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", journal))
      .plugin(std::make_unique<RecordingPlugin>("b", journal))
      .setup([journal](AppHandle app) -> std::expected<void, std::string> {
        journal->add("hook, main exists: " + std::string(app.has_window("main") ? "yes" : "no"));
        // The hook may attach to "main" because configured windows are created before it runs; the
        // journal line just above records that.
        app.on_window_event("main", [journal](const WindowEvent& event) {
          if (event.kind == WindowEvent::Kind::CloseRequested) journal->add("main close requested");
        });
        return {};
      });
  auto context = test_context();
  // Only b gets an entry, so the journal shows both the null and the filled configuration.
  context.config.plugins["b"] = Json{{"k", 1}};
  RunningApp app;
  app.start(std::move(builder), std::move(context));
  // The request goes in through the backend, as a user's click would. The listener only records it
  // and does not hold the window back, so main closes and, being the last window, ends the loop
  // with status 0.
  app.on_main([&] { app.backend().request_close("main"); });
  ASSERT_EQ(app.wait_for_exit(), 0);
  EXPECT_EQ(journal->get(), (std::vector<std::string>{"setup a", R"(setup b {"k":1})", "created main", "created main",
                                                       "hook, main exists: yes", "ready a", "ready b",
                                                       "main close requested", "exit a", "exit b"}));
}

// The first failure ends the build: b is registered but never set up, and a gets no exit line. The
// message nests three parts, the fixed prefix, the plug-in's name and the text of its own error,
// "io error: no disk".
TEST(AppLifecycle, FailingPluginStopsTheBuild) {
  auto journal = std::make_shared<Journal>();
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", journal, true))
      .plugin(std::make_unique<RecordingPlugin>("b", journal));
  auto built = builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(), "plug-in set-up failed: a: io error: no disk");
  EXPECT_EQ(journal->get(), (std::vector<std::string>{"setup a"}));
}

// The names are spliced into page scripts, so a name that is no script identifier stops the
// build whatever the backend.
TEST(AppLifecycle, BridgeNamesMustBeScriptIdentifiers) {
  Context context = test_context();
  context.config.bridge.object = "x;alert(1)";
  auto built = Builder{}.build(std::move(context), std::make_unique<headless::HeadlessBackend>(), {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(), "invalid configuration: the command bridge names must be script identifiers");
}

// Handing over counts as a successful build, not an error. run then returns 0 without a loop, so
// the journal has no created, ready or exit line after "setup a".
TEST(AppLifecycle, HandOverSkipsTheLoop) {
  auto journal = std::make_shared<Journal>();
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", journal, false, true));
  auto built = builder.build(test_context(), std::make_unique<headless::HeadlessBackend>(), {});
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->handed_over());
  EXPECT_EQ(built->run(), 0);
  EXPECT_EQ(journal->get(), (std::vector<std::string>{"setup a"}));
}

// An error from the hook does not come back from build like a plug-in's; it ends the run with
// status 101 and a message on stderr. Capturing has to begin before start, since the hook runs
// during start-up.
TEST(AppLifecycle, SetupHookErrorIsFatal) {
  Builder builder;
  builder.setup([](AppHandle) -> std::expected<void, std::string> { return std::unexpected(std::string("nope")); });
  RunningApp app;
  ::testing::internal::CaptureStderr();
  app.start(std::move(builder));
  auto status = app.wait_for_exit();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("panicked at"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to setup app: nope\n"), std::string::npos) << err;
}

// Creates, changes and closes a window from threads other than the application's, then reads the
// result out of the headless backend.
TEST(AppLifecycle, WindowOperationsFromAWorker) {
  RunningApp app;
  app.start(Builder{});
  auto handle = app.handle();
  std::promise<std::expected<void, Error>> created;
  // The promise carries the result of create_window back to the test thread, which waits on it
  // before joining the worker.
  std::thread worker([&] {
    WindowConfig hoist;
    hoist.label = "hoist-a";
    hoist.url = "rdp/hoist.html?session=s&hoist=a";
    hoist.decorations = false;
    hoist.max_inner_size = LogicalSize{1920, 1080};
    created.set_value(handle.create_window(hoist));
  });
  auto result = created.get_future().get();
  worker.join();
  ASSERT_TRUE(result.has_value());
  // The label is already taken, so the second call has to fail with the window's name in the error
  // and leave the first window alone.
  EXPECT_EQ(handle.create_window(labelled("hoist-a")).error(), Error::window_exists("hoist-a"));
  std::thread([&] {
    EXPECT_TRUE(handle.set_window_size("hoist-a", {640, 480}).has_value());
    EXPECT_TRUE(handle.focus_window("main").has_value());
    EXPECT_TRUE(handle.eval_script("hoist-a", "1+1").has_value());
    EXPECT_TRUE(handle.emit("deep-link-received", Json::array({"kelpforge://nav"})).has_value());
    EXPECT_TRUE(handle.close_window("hoist-a").has_value());
  }).join();
  // The operations above were issued from another thread, so the backend is examined only after
  // these syncs, and then through on_main.
  app.sync();
  app.sync();
  auto windows = app.on_main([&] { return app.backend().windows(); });
  // hoist-a was closed last, which leaves main alone, holding the focus it was given before. The
  // backend still keeps the record of the script run in hoist-a, although that window is gone.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_TRUE(windows[0].focused);
  auto evals = app.on_main([&] { return app.backend().evals(); });
  ASSERT_EQ(evals.size(), 1u);
  EXPECT_EQ(evals[0].window, "hoist-a");
  auto events = app.on_main([&] { return app.backend().events(); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "deep-link-received");
  // A plain emit names no window, so its target reads "any".
  EXPECT_EQ(events[0].target.describe(), "any");
  EXPECT_EQ(events[0].payload_json, R"(["kelpforge://nav"])");
  EXPECT_EQ(handle.window_labels(), std::vector<std::string>{"main"});
}

// A handle outlives the loop and stays usable, but its operations then report event_loop_gone.
// Even "main", which existed, gives that error and not window_not_found.
TEST(AppLifecycle, AfterTheLoopEndsPostsFail) {
  RunningApp app;
  app.start(Builder{});
  auto handle = app.handle();
  handle.exit(0);
  ASSERT_EQ(app.wait_for_exit(), 0);
  EXPECT_EQ(handle.close_window("main").error(), Error::event_loop_gone());
  EXPECT_EQ(handle.create_window(labelled("x")).error(), Error::event_loop_gone());
}

// Values are found by their C++ type alone, with no key, so asking before manage gives null. A
// type local to the test cannot collide with state that something else has stored.
TEST(AppLifecycle, SharedStateByType) {
  RunningApp app;
  app.start(Builder{});
  struct Counter {
    int value = 0;
  };
  EXPECT_EQ(app.handle().state<Counter>(), nullptr);
  app.handle().manage(std::make_shared<Counter>(Counter{7}));
  ASSERT_NE(app.handle().state<Counter>(), nullptr);
  EXPECT_EQ(app.handle().state<Counter>()->value, 7);
}

TEST(AppLifecycle, NativeListenersGetAppAndAnyEvents) {
  RunningApp app;
  app.start(Builder{});
  std::vector<std::string> seen;
  // Each delivery is logged as target followed by payload, so an untargeted event carrying 1
  // becomes "any1". The lambda refers to a local vector, which therefore has to outlive the
  // registration.
  auto id = app.handle().listen("ping", [&](const EmittedEvent& e) { seen.push_back(e.target.describe() + e.payload_json); });
  app.on_main([&] {
    (void)app.handle().emit("ping", Json(1));
    (void)app.handle().emit_to(EventTarget::app(), "ping", Json(2));
    (void)app.handle().emit_to(EventTarget::window("main"), "ping", Json(3));
    (void)app.handle().emit("pong", Json(4));
  });
  // From here the listener is gone: the next ping, carrying 5, reaches the backend but not seen.
  app.handle().unlisten(id);
  app.on_main([&] { (void)app.handle().emit("ping", Json(5)); });
  // 3 is missing because it was aimed at a window, 4 because its name is pong, and 5 because it
  // came after unlisten. The backend's four events are 1, 3, 4 and 5.
  EXPECT_EQ(seen, (std::vector<std::string>{"any1", "app2"}));
  // The backend got everything but the application-only event.
  EXPECT_EQ(app.on_main([&] { return app.backend().events().size(); }), 4u);
}

}  // namespace
}  // namespace kf_webview
