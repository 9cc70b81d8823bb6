/*
 * Pins the values built into the application's context: the content security policy, the identity,
 * the main window, the bridge names and the deep-link entry. They are compared with literal texts,
 * so a change to the configuration has to be made here as well. The version parser is tested
 * apart, on one good text and a list of bad ones.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "kf_webview/plugins/single_instance.hpp"

namespace kelpforge_app_lib::config {
namespace {

TEST(AppContext, ContentSecurityPolicy) {
  // Compared as one text, so the order of directives and hosts counts too.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc: http://ipc.localhost https://api.kelpforge.ai wss://api.kelpforge.ai "
            "https://api-dev.kelpforge.ai wss://api-dev.kelpforge.ai https://api-staging.kelpforge.ai "
            "wss://api-staging.kelpforge.ai https://containers.kelpforge.ai wss://containers.kelpforge.ai "
            "https://containers-dev.kelpforge.ai wss://containers-dev.kelpforge.ai "
            "https://containers-staging.kelpforge.ai wss://containers-staging.kelpforge.ai https://accounts.google.com; "
            "frame-src 'self' https://api.kelpforge.ai https://api-dev.kelpforge.ai https://api-staging.kelpforge.ai "
            "https://api-preprod.kelpforge.ai; img-src 'self' data: https:; font-src 'self' data:");
}

TEST(AppContext, MainWindowIdentityAndDeepLinkEntry) {
  auto context = build_app_context({});
  EXPECT_EQ(context.config.identifier, "ai.kelpforge.app");
  EXPECT_EQ(context.config.identifier.size(), 16u);
  EXPECT_EQ(context.config.product_name, "Kelpforge");
  EXPECT_EQ(context.config.version, "1.0.0");
  EXPECT_EQ(context.config.program_name, "kelpforge");
  EXPECT_EQ(context.config.bridge.object, "__KELPFORGE__");
  EXPECT_EQ(context.config.bridge.handler, "kelpforgeBridge");
  EXPECT_EQ(context.config.bridge.event_dispatch, "__KELPFORGE_DISPATCH_EVENT__");
  EXPECT_TRUE(kf_webview::are_script_identifiers(context.config.bridge));
  EXPECT_EQ(context.config.transient_window_prefix, "hoist-");
  // Must stop the test on failure, as the next line takes the first window unchecked.
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Kelpforge");
  EXPECT_EQ(main.inner_size, (kf_webview::LogicalSize{1280.0, 800.0}));
  EXPECT_TRUE(main.center && main.resizable && main.decorations && main.visible && main.create_at_start);
  // The entry is compared in its dumped form, without spaces.
  EXPECT_EQ(kf_core::util::json::dump(context.config.plugins.at("deep-link")),
            R"({"desktop":{"schemes":["kelpforge"]},"mobile":[{"host":"kelpforge.ai","pathPrefix":["/open","/auth-callback"]}]})");
  EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context.package.description, "Kelpforge - Think Clearly & Ship It");
  EXPECT_EQ(context.package.package_name, "kelpforge-app");
  // The dots of the identifier become underscores: "ai.kelpforge.app" gives "ai_kelpforge_app",
  // followed by "_si.sock".
  EXPECT_EQ(kf_webview::plugins::single_instance_socket_path(context.config.identifier, nullptr),
            "/tmp/ai_kelpforge_app_si.sock");
}

TEST(AppContext, SemanticVersion) {
  auto v = parse_semantic_version("1.0.0");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  // Exactly three numbers are accepted. Pre-release and build suffixes, which semantic versioning
  // itself allows, are refused here, as are a leading zero, an empty part and a trailing dot.
  for (std::string_view bad : {"", "1", "1.0", "1.0.0-beta", "1.0.0+b", "01.0.0", "1..0", "a.b.c", "1.0.0."}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelpforge_app_lib::config
