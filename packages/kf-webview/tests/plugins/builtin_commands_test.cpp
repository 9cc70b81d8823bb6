// The built-in command groups behind the gate: app, event, path, deep-link, and the groups
// that answer "not supported on this platform".
#include "kf_webview/plugins/builtin_commands.hpp"

#include <gtest/gtest.h>

#include "kf_webview/plugins/deep_link.hpp"
#include "plugin_test_support.hpp"

namespace kf_webview {
namespace {

using namespace testing;

// Commands the fixture grants to the window "main". A key has to be listed here to get past the
// gate, even where its answer is "not supported on this platform", as with plugin:tray|new.
// plugin:menu|new is absent, and GateRefusesBeforeAnythingRuns relies on that: adding it here
// would change the error that test expects.
const std::vector<std::string> kKeys = {
    "plugin:app|name",        "plugin:app|version",       "plugin:app|identifier",  "plugin:app|bundle_type",
    "plugin:app|framework_version", "plugin:app|register_listener", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:event|listen",    "plugin:event|unlisten",    "plugin:path|basename",   "plugin:path|dirname",
    "plugin:path|extname",    "plugin:path|is_absolute",  "plugin:path|join",       "plugin:path|normalize",
    "plugin:path|resolve_directory", "plugin:deep-link|get_current", "plugin:tray|new", "plugin:window|title",
};

// The app is not started in SetUp: each test calls start() itself, so it can first prepare the
// environment (XdgHome) or pass its own launch arguments.
class BuiltinCommands : public ::testing::Test {
 protected:
  // The default launch carries the program path alone, hence no links. "hoist-1" is named next to
  // "main" but gets no grant, which makes it the window whose calls the gate refuses.
  void start(LaunchInfo launch = {{"/usr/bin/test-app"}, "/"}) {
    Builder builder;
    builder.plugin(std::make_unique<plugins::DeepLinkPlugin>());
    auto context = gated_context(grant_main(kKeys), {"main", "hoist-1"});
    // Has to be set before the context is moved into app.start(). "kelpforge" is the one scheme
    // declared, so it decides which launch arguments count as deep links.
    context.config.plugins["deep-link"] = Json{{"desktop", {{"schemes", {"kelpforge"}}}}};
    app.start(std::move(builder), std::move(context), std::move(launch));
  }
  RunningApp app;
};

TEST_F(BuiltinCommands, AppGroupAnswersFromTheConfiguration) {
  start();
  EXPECT_EQ(app.invoke("plugin:app|name"), ok_json("Test"));
  EXPECT_EQ(app.invoke("plugin:app|version"), ok_json("1.0.0"));
  EXPECT_EQ(app.invoke("plugin:app|identifier"), ok_json("test.example.app"));
  EXPECT_EQ(app.invoke("plugin:app|bundle_type"), ok_json(nullptr));
  // Compared with the constant rather than a literal, so a new framework version needs no edit
  // here.
  EXPECT_EQ(app.invoke("plugin:app|framework_version"), ok_json(std::string(plugins::kFrameworkVersion)));
}

TEST_F(BuiltinCommands, GateRefusesBeforeAnythingRuns) {
  start();
  // Three separate reasons for a refusal, all with the same wording: a granted key from a window
  // without the grant, a granted key from a remote origin, and a key that was not granted at all.
  EXPECT_EQ(app.invoke("plugin:event|emit", Json{{"event", "x"}}, Origin::local(), "hoist-1"),
            error_text("Command plugin:event|emit not allowed by ACL"));
  EXPECT_EQ(app.invoke("plugin:app|name", Json::object(), Origin::remote("https://elsewhere.example/")),
            error_text("Command plugin:app|name not allowed by ACL"));
  EXPECT_EQ(app.invoke("plugin:menu|new"), error_text("Command plugin:menu|new not allowed by ACL"));
  // The refused emit came first; an empty event list shows that it was stopped before it had an
  // effect, not merely answered with an error.
  EXPECT_TRUE(app.on_main([&] { return app.backend().events().empty(); }));
}

TEST_F(BuiltinCommands, GrantedKeysWithoutMeaningHereAreNotSupported) {
  start();
  // These keys are granted, so the gate lets them through and the answer comes from behind it. The
  // different wording lets a caller tell a missing permission from a missing feature.
  EXPECT_EQ(app.invoke("plugin:tray|new"), error_text("Command plugin:tray|new not supported on this platform"));
  EXPECT_EQ(app.invoke("plugin:window|title"), error_text("Command plugin:window|title not supported on this platform"));
  EXPECT_EQ(app.invoke("plugin:app|register_listener"),
            error_text("Command plugin:app|register_listener not supported on this platform"));
}

TEST_F(BuiltinCommands, EventsAreEmittedToTheirTargets) {
  start();
  EXPECT_EQ(app.invoke("plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}), ok_json(nullptr));
  // No payload is given here; the recorded event then carries the JSON text "null", as checked at
  // the end.
  EXPECT_EQ(app.invoke("plugin:event|emit_to",
                       Json{{"target", {{"kind", "Window"}, {"label", "hoist-1"}}}, {"event", "only-one"}}),
            ok_json(nullptr));
  // The space and the "!" both fall outside the permitted characters.
  EXPECT_EQ(app.invoke("plugin:event|emit", Json{{"event", "bad name!"}}),
            error_text("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  // Malformed calls fail as well: first without an event name, then with a number where the target
  // object belongs.
  EXPECT_FALSE(app.invoke("plugin:event|emit", Json::object()).ok);
  EXPECT_FALSE(app.invoke("plugin:event|emit_to", Json{{"target", 5}, {"event", "x"}}).ok);
  // The lambda returns by value, so the list is copied inside on_main and can be examined here
  // while the app keeps running.
  const auto events = app.on_main([&] { return app.backend().events(); });
  // Five calls were made but only the two accepted ones may be recorded. ASSERT stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "ping");
  EXPECT_EQ(events[0].target, EventTarget::any());
  EXPECT_EQ(events[0].payload_json, R"({"n":1})");
  EXPECT_EQ(events[1].target, EventTarget::window("hoist-1"));
  EXPECT_EQ(events[1].payload_json, "null");
}

TEST_F(BuiltinCommands, ListenGivesIdentifiersThatUnlistenTakesBack) {
  start();
  // Both calls listen to the same event and differ only in the handler, yet they must get
  // different identifiers; otherwise unlisten could not tell the two registrations apart.
  const auto first = app.invoke("plugin:event|listen", Json{{"event", "deep-link-received"}, {"handler", 7}});
  const auto second = app.invoke("plugin:event|listen", Json{{"event", "deep-link-received"}, {"handler", 8}});
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_NE(first.json, second.json);
  // The answer is JSON text holding a bare number, so it is parsed and sent back as a number. The
  // string "1" below is refused: eventId is not converted from text.
  EXPECT_EQ(app.invoke("plugin:event|unlisten", Json{{"event", "deep-link-received"}, {"eventId", std::stoull(first.json)}}),
            ok_json(nullptr));
  EXPECT_FALSE(app.invoke("plugin:event|unlisten", Json{{"event", "x"}, {"eventId", "1"}}).ok);
}

TEST_F(BuiltinCommands, PathOperations) {
  start();
  struct Case {
    std::string key;
    Json args;
    // A whole Answer, so successes and exact error texts fit in one table.
    Answer want;
  };
  // The paths are handled as text and need not exist. For example join gives /a/b/../c/d, where
  // ".." cancels b and leaves /a/c/d; normalize also drops the trailing slash; extname takes only
  // what follows the last dot.
  const Case cases[] = {
      {"plugin:path|basename", {{"path", "/a/b/report.txt"}}, ok_json("report.txt")},
      {"plugin:path|basename", {{"path", "/a/b/report.txt"}, {"ext", ".txt"}}, ok_json("report")},
      {"plugin:path|basename", {{"path", "/a/b/"}}, ok_json("b")},
      {"plugin:path|basename", {{"path", "/"}}, error_text("Couldn't get the basename")},
      {"plugin:path|dirname", {{"path", "/a/b/c"}}, ok_json("/a/b")},
      {"plugin:path|dirname", {{"path", "/"}}, error_text("Couldn't get the parent directory")},
      {"plugin:path|extname", {{"path", "x.tar.gz"}}, ok_json("gz")},
      {"plugin:path|extname", {{"path", "Makefile"}}, error_text("Couldn't get the extension of the file")},
      {"plugin:path|is_absolute", {{"path", "/x"}}, ok_json(true)},
      {"plugin:path|is_absolute", {{"path", "x"}}, ok_json(false)},
      {"plugin:path|join", {{"paths", {"/a", "b/", "../c", "d"}}}, ok_json("/a/c/d")},
      {"plugin:path|normalize", {{"path", "/a/./b//../c/"}}, ok_json("/a/c")},
      {"plugin:path|basename", {{"nope", 1}},
       error_text("invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing "
                  "required key path")},
  };
  for (const auto& c : cases) EXPECT_EQ(app.invoke(c.key, c.args), c.want) << c.key << " " << c.args.dump();
}

TEST_F(BuiltinCommands, ResolveDirectoryGivesTheXdgFoldersOfTheApplication) {
  TempDir tmp;
  // Comes before start() so that the app already runs with the XDG folders placed below tmp.
  XdgHome xdg(tmp.path());
  start();
  // A directory may be given by number or by name. 13 gives the config folder with the identifier
  // appended, "AppLog" lies below the state folder and takes the extra path at its end, and 21 is
  // the plain home folder without the identifier. The unknown number 99 is an error.
  EXPECT_EQ(app.invoke("plugin:path|resolve_directory", Json{{"directory", 13}}),
            ok_json((tmp.path() / "config" / "test.example.app").string()));
  EXPECT_EQ(app.invoke("plugin:path|resolve_directory", Json{{"directory", "AppLog"}, {"path", "a.log"}}),
            ok_json((tmp.path() / "state" / "test.example.app" / "a.log").string()));
  EXPECT_EQ(app.invoke("plugin:path|resolve_directory", Json{{"directory", 21}}), ok_json((tmp.path() / "home").string()));
  EXPECT_FALSE(app.invoke("plugin:path|resolve_directory", Json{{"directory", 99}}).ok);
}

TEST_F(BuiltinCommands, DeepLinkCurrentIsNullWithoutLinks) {
  start();
  EXPECT_EQ(app.invoke("plugin:deep-link|get_current"), ok_json(nullptr));
}

TEST_F(BuiltinCommands, DeepLinkCurrentHoldsTheLaunchLinks) {
  start({{"/usr/bin/test-app", "--x", "kelpforge://auth-callback?code=1", "https://x/"}, "/"});
  EXPECT_EQ(app.invoke("plugin:deep-link|get_current"), ok_json(Json::array({"kelpforge://auth-callback?code=1"})));
}

}  // namespace
}  // namespace kf_webview
