// The deep-link, second-launch and main-window handlers in the application as composed, on
// the headless backend: the exact diagnostic lines, the event, the scripts per window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "kf_test/temp_dir.hpp"
#include "kf_webview/plugins/deep_link.hpp"
#include "lib/app_fixture.hpp"
#include "lib/deep_link.hpp"

namespace kelpforge_app_lib {
namespace {

using kf_webview::Json;

// Starts the composed application in a temporary directory and reads back what the headless
// backend recorded. start has to come first in each test, since the helpers work on the running
// application.
class DeepLinkApp : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {"/usr/bin/kelpforge"}) {
    app_.start(sandbox_.path(), {}, std::move(args));
  }

  // The result type is that of f, so a lambda that returns a list by value has it copied before
  // the test thread looks at it.
  template <class F>
  auto on_main(F f) -> decltype(f()) {
    return app_.on_main(std::move(f));
  }
  void sync() { app_.sync(); }

  // ASSERT_TRUE leaves only this function on failure; the calling test goes on.
  void open_popout(std::string label) {
    kf_webview::WindowConfig config;
    config.label = std::move(label);
    config.focus = false;
    ASSERT_TRUE(app_.handle().create_window(config));
  }
  // Reports URLs as the deep-link plug-in does; returns what went to standard error.
  std::string report(const std::vector<std::string>& urls) {
    ::testing::internal::CaptureStderr();
    // The capture ends as soon as this call returns, so the expected lines have to be written
    // within it and not by work queued for later.
    on_main([&] { app_.handle().state<kf_webview::plugins::DeepLinkState>()->report(urls); });
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<kf_webview::EmittedEvent> events() {
    return on_main([&] { return app_.backend().events(); });
  }
  std::vector<kf_webview::headless::EvalRecord> evals() {
    return on_main([&] { return app_.backend().evals(); });
  }

  // Declared before app_ and so destroyed after it: the directory outlives the application that
  // uses it.
  kf_test::TempDir sandbox_{"kf-deep-link"};
  testing::ComposedApp app_;
};

TEST_F(DeepLinkApp, ReportMixingGoodAndBadLinksWritesTheLinesThenOneEventThenOneScriptPerWindow) {
  start();
  open_popout("hoist-a");
  open_popout("hoist-b");
  // How many scripts had run when the event went out.
  auto evals_at_emit = std::make_shared<std::optional<std::size_t>>();
  // The listener shares ownership of the counter because app_ is a fixture member and outlives the
  // test body, and the listener may live as long as the application.
  app_.handle().listen("deep-link-received", [this, evals_at_emit](const kf_webview::EmittedEvent&) {
    *evals_at_emit = app_.backend().evals().size();
  });

  const std::string a = "kelpforge://auth-callback?code=s3cret&state=x";
  // The route key ends at the slash, so the line break and the text behind it do not appear in the
  // output; only "settings" is logged, in lower case.
  const std::string b = "kelpforge://Settings/x\n[kf-deep-link] forged";
  const std::string c = "KELPFORGE://NAV/projects#top";
  const std::string d = "https://elsewhere.example/";
  EXPECT_EQ(report({a, b, c, d}),
            "[kf-deep-link] dropped non-route deep link (kelpforge://settings)\n"
            "[kf-deep-link] dropped non-route deep link (kelpforge://<invalid>)\n"
            "[kf-deep-link] on_open_url fired with 2 forwardable URL(s)\n"
            "[kf-deep-link]   route = kelpforge://auth-callback\n"
            "[kf-deep-link]   route = kelpforge://nav\n");

  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "deep-link-received");
  EXPECT_EQ(sent[0].target, kf_webview::EventTarget::any());
  // The payload carries the links as they were written, with query, fragment and capitals, while
  // the log lines show only the lower-cased route.
  EXPECT_EQ(sent[0].payload_json, kf_core::util::json::dump(Json::array({a, c})));
  ASSERT_TRUE(evals_at_emit->has_value());
  // Zero scripts at the time of the event shows that the event goes out before the first script
  // runs.
  EXPECT_EQ(**evals_at_emit, 0u);

  const auto scripts = evals();
  // One script for each open window: main and the two popouts. The labels are sorted below, so the
  // order among windows is left open.
  ASSERT_EQ(scripts.size(), 3u);
  std::vector<std::string> windows;
  for (const auto& e : scripts) {
    windows.push_back(e.window);
    EXPECT_EQ(e.script, build_deep_link_script({a, c}));
  }
  std::ranges::sort(windows);
  EXPECT_EQ(windows, (std::vector<std::string>{"hoist-a", "hoist-b", "main"}));
}

TEST_F(DeepLinkApp, ControlBytesInARouteCannotForgeALine) {
  start();
  // With no '/', '?' or '#' in it, everything after the scheme is the route key. It is logged on a
  // single line, the line break written as \x0a, and "URL(s)" turns into "url(s)" because keys are
  // lower-cased.
  const auto err = report({"kelpforge://x\n[kf-deep-link] on_open_url fired with 9 forwardable URL(s)"});
  EXPECT_EQ(err,
            "[kf-deep-link] dropped non-route deep link (kelpforge://x\\x0a[kf-deep-link] on_open_url fired with 9 "
            "forwardable url(s))\n"
            "[kf-deep-link] on_open_url fired with 0 forwardable URL(s)\n");
}

TEST_F(DeepLinkApp, AllDroppedReportWritesOnlyTheLinesAndSendsNothing) {
  start();
  // "navigate" begins with the known route "nav", but a key has to match as a whole.
  EXPECT_EQ(report({"kelpforge://navigate", "kelpforge://"}),
            "[kf-deep-link] dropped non-route deep link (kelpforge://navigate)\n"
            "[kf-deep-link] dropped non-route deep link (kelpforge://<invalid>)\n"
            "[kf-deep-link] on_open_url fired with 0 forwardable URL(s)\n");
  // Even an empty report writes its count line.
  EXPECT_EQ(report({}), "[kf-deep-link] on_open_url fired with 0 forwardable URL(s)\n");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(evals().empty());
}

TEST_F(DeepLinkApp, DuplicatesAreForwarded) {
  start();
  report({"kelpforge://rdp/1", "kelpforge://rdp/1"});
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload_json, R"(["kelpforge://rdp/1","kelpforge://rdp/1"])");
}

TEST_F(DeepLinkApp, FirstLaunchLinksAreReportedAfterSetupAndAreCurrent) {
  ::testing::internal::CaptureStderr();
  // Links on the command line are reported while the application starts, which is why the capture
  // is opened before this call. "--flag" gets no line, unlike the dropped link after it.
  start({"/usr/bin/kelpforge", "--flag", "kelpforge://auth-callback?code=1", "kelpforge://bogus"});
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[kf-deep-link] dropped non-route deep link (kelpforge://bogus)\n"
            "[kf-deep-link] on_open_url fired with 1 forwardable URL(s)\n"
            "[kf-deep-link]   route = kelpforge://auth-callback\n");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload_json, R"(["kelpforge://auth-callback?code=1"])");
  // Only main is open at this point, hence a single script.
  ASSERT_EQ(evals().size(), 1u);
  const auto current = on_main([&] { return app_.handle().state<kf_webview::plugins::DeepLinkState>()->current(); });
  EXPECT_NE(std::ranges::find(current, "kelpforge://auth-callback?code=1"), current.end());
}

TEST_F(DeepLinkApp, SecondLaunchWithLinksFocusesMainAndEmitsWithoutLinesOrScripts) {
  start();
  open_popout("hoist-a");
  // Focus is moved away from main first, so that finding it on main at the end proves the handler
  // moved it.
  on_main([&] { (void)app_.handle().focus_window("hoist-a"); });
  ::testing::internal::CaptureStderr();
  // The handler is called off the main thread, with its own copy of the application handle. After
  // the join, sync lets the work it handed to the main thread finish before anything is checked.
  std::thread worker([app = app_.handle()] {
    handle_second_instance(app, {"/usr/bin/kelpforge", "--flag", "kelpforge://rdp/1", "kelpforge://x"}, "/home/u");
  });
  worker.join();
  sync();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "deep-link-received");
  // The unknown route "x" is filtered out here as well, but without the "dropped" line a report
  // would write.
  EXPECT_EQ(sent[0].payload_json, R"(["kelpforge://rdp/1"])");
  EXPECT_TRUE(evals().empty());
  EXPECT_TRUE(app_.handle().window("main")->focused);
}

TEST_F(DeepLinkApp, SecondLaunchWithoutLinksChangesNothing) {
  start();
  open_popout("hoist-a");
  on_main([&] { (void)app_.handle().focus_window("hoist-a"); });
  std::thread worker([app = app_.handle()] {
    handle_second_instance(app, {"/usr/bin/kelpforge"}, "/");
    // A link that is not forwardable counts as no link: main is not focused and no event is sent.
    handle_second_instance(app, {"/usr/bin/kelpforge", "--flag", "kelpforge://navigate"}, "/");
  });
  worker.join();
  sync();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(app_.handle().window("main")->focused);
}

TEST_F(DeepLinkApp, ClosingMainClosesOnlyTheHoistPrefixedWindows) {
  start();
  // Two labels have the prefix "hoist-", one of them with nothing after it. "Hoist-b" differs in
  // case and "hoist" lacks the dash, so those two stay open.
  for (const char* label : {"hoist-a", "hoist-", "Hoist-b", "hoist"}) open_popout(label);
  // Other events of "main" close nothing.
  on_main([&] {
    handle_main_window_event(app_.handle(), kf_webview::WindowEvent{kf_webview::WindowEvent::Kind::Resized, {10, 10}, {}, false});
    handle_main_window_event(app_.handle(), kf_webview::WindowEvent{kf_webview::WindowEvent::Kind::Focused, {}, {}, true});
  });
  sync();
  // The four popouts and main itself.
  EXPECT_EQ(app_.handle().window_labels().size(), 5u);

  on_main([&] { app_.backend().request_close("main"); });
  sync();
  // A second round covers work that is queued only while the first one runs, before the labels are
  // read.
  sync();
  auto labels = app_.handle().window_labels();
  std::ranges::sort(labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"Hoist-b", "hoist"}));
}

}  // namespace
}  // namespace kelpforge_app_lib
