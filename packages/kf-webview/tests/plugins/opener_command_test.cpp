// plugin:opener|open_url through the gate and the command scope, launched by the backend.
#include <gtest/gtest.h>

#include "kf_webview/plugins/opener.hpp"
#include "plugin_test_support.hpp"

namespace kf_webview {
namespace {

using namespace testing;

// The grant covers two URL patterns for the window "main" only, while "hoist-1" is open without a
// grant. Each answer shows what the page is told; the backend's list at the end shows what was
// really launched.
TEST(OpenerCommand, OpensOnlyWhatTheScopeAdmits) {
  Builder builder;
  builder.plugin(std::make_unique<plugins::OpenerPlugin>());
  RunningApp app;
  app.start(std::move(builder),
            gated_context(grant_main({"plugin:opener|open_url"}, {"https://app.example.ai/*", "mailto:*"}),
                          {"main", "hoist-1"}));
  EXPECT_EQ(app.invoke("plugin:opener|open_url", Json{{"url", "https://app.example.ai/sign-in?x=1"}}), ok_json(nullptr));
  EXPECT_EQ(app.invoke("plugin:opener|open_url", Json{{"url", "mailto:help@example.ai?subject=hi"}}), ok_json(nullptr));
  EXPECT_EQ(app.invoke("plugin:opener|open_url", Json{{"url", "http://app.example.ai/"}}),
            error_text("Not allowed to open url http://app.example.ai/"));
  // The pattern has "/" right after the host, which neither URL has there: the first goes on with
  // ".evil.com", and in the second the admitted name is only the userinfo before the host
  // evil.com.
  EXPECT_FALSE(app.invoke("plugin:opener|open_url", Json{{"url", "https://app.example.ai.evil.com/"}}).ok);
  EXPECT_FALSE(app.invoke("plugin:opener|open_url", Json{{"url", "https://app.example.ai@evil.com/"}}).ok);
  EXPECT_FALSE(app.invoke("plugin:opener|open_url", Json{{"url", "mailto:a@b.c?attach=/etc/passwd"}}).ok);
  // This URL is admitted on its own; the refusal comes from naming a program in "with", since the
  // scope entries name none.
  EXPECT_FALSE(app.invoke("plugin:opener|open_url", Json{{"url", "https://app.example.ai/"}, {"with", "sh"}}).ok);
  // The URL is in scope again, but the caller is "hoist-1", so the answer carries the gate's text
  // and not the scope's.
  EXPECT_EQ(app.invoke("plugin:opener|open_url", Json{{"url", "https://app.example.ai/"}}, Origin::local(), "hoist-1"),
            error_text("Command plugin:opener|open_url not allowed by ACL"));
  EXPECT_FALSE(app.invoke("plugin:opener|open_url", Json{{"url", 5}}).ok);
  // Nine requests, two launches, in the order sent: a refused request must not reach the backend
  // even when its answer is right.
  EXPECT_EQ(app.on_main([&] { return app.backend().opened(); }),
            (std::vector<std::string>{"https://app.example.ai/sign-in?x=1", "mailto:help@example.ai?subject=hi"}));
}

TEST(OpenerCommand, WithoutScopeNothingOpens) {
  Builder builder;
  builder.plugin(std::make_unique<plugins::OpenerPlugin>());
  RunningApp app;
  // Without URLs grant_main still grants the command, with an empty scope 1, so the gate passes
  // and the scope refuses.
  app.start(std::move(builder), gated_context(grant_main({"plugin:opener|open_url"})));
  EXPECT_FALSE(app.invoke("plugin:opener|open_url", Json{{"url", "https://app.example.ai/"}}).ok);
  EXPECT_TRUE(app.on_main([&] { return app.backend().opened().empty(); }));
}

// The click hook reaches the command through the bridge object the application names.
TEST(OpenerCommand, ClickHookCallsThroughTheConfiguredBridgeObject) {
  Builder builder;
  builder.plugin(std::make_unique<plugins::OpenerPlugin>());
  RunningApp app;
  auto context = gated_context(grant_main({"plugin:opener|open_url"}));
  context.config.bridge.object = "__APP__";
  app.start(std::move(builder), std::move(context));
  const auto scripts = app.on_main([&] { return app.backend().page_scripts(); });
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("var bridge = window.__APP__;"), std::string::npos);
  // A leftover marker would mean the name was filled in at one place and missed at another.
  EXPECT_EQ(scripts[0].find("@BRIDGE@"), std::string::npos);
}

}  // namespace
}  // namespace kf_webview
