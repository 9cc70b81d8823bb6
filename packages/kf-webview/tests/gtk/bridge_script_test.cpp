/*
 * Covers the text that passes between page and host in both directions. Incoming messages are
 * parsed into a command, a payload and a flag saying whether they carried the frame's token;
 * answers are wrapped as JSON for the page. Other cases check the generated scripts, in which
 * configured names, the token and event names are spliced into source text, and the identifier
 * rule that those names must meet.
 */
#include "gtk/bridge_script.hpp"

#include <gtest/gtest.h>

namespace kf_webview::gtk {
namespace {

// The second argument is the token expected for the frame. It equals the one in the message, so
// the message counts as coming from the bridge object.
TEST(BridgeMessage, ReadsJsonArguments) {
  auto m = parse_bridge_message(R"({"cmd":"get_env_config","args":{"a":1},"token":"t0k"})", "t0k");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->command, "get_env_config");
  ASSERT_TRUE(std::holds_alternative<Json>(m->payload));
  EXPECT_EQ(std::get<Json>(m->payload), Json({{"a", 1}}));
  EXPECT_TRUE(m->from_bridge_object);
}

TEST(BridgeMessage, ReadsByteBodies) {
  // "AAEC" decodes to 0, 1, 2 and "/w==" to the single byte 255, so both a full group and a padded
  // one are covered.
  auto m = parse_bridge_message(R"({"cmd":"x","bytes_b64":"AAEC/w==","token":"t"})", "t");
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_TRUE(std::holds_alternative<Bytes>(m->payload));
  EXPECT_EQ(std::get<Bytes>(m->payload), (Bytes{0, 1, 2, 255}));
}

TEST(BridgeMessage, WithoutTheFrameTokenIsNotFromTheBridgeObject) {
  // A sub-frame can post to the handler directly, but it never learns the top frame's token.
  for (std::string_view text : {R"({"cmd":"x"})", R"({"cmd":"x","token":"guess"})", R"({"cmd":"x","token":7})"}) {
    // A missing, wrong or non-string token does not make the message malformed: it still parses,
    // and only the flag turns false.
    auto m = parse_bridge_message(text, "secret");
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->from_bridge_object) << text;
  }
  // Here the two tokens are equal, yet the flag stays false: an empty expected token matches
  // nothing.
  auto empty_token = parse_bridge_message(R"({"cmd":"x","token":""})", "");
  ASSERT_TRUE(empty_token.has_value());
  EXPECT_FALSE(empty_token->from_bridge_object);
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  // Besides wrong shapes, a missing cmd and wrong types, the list has "AAE", base64 without its
  // padding, and an object with cmd twice, which is refused rather than settled in favour of one
  // of them.
  const std::string_view bad[] = {
      "", "[]", "\"cmd\"", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","bytes_b64":"AAE"})",
      R"({"cmd":"x","cmd":"y"})", R"({"cmd":"x","bytes_b64":12})",
  };
  for (auto text : bad) EXPECT_FALSE(parse_bridge_message(text, "t").has_value()) << text;
}

TEST(BridgeReply, WrapsTheAnswer) {
  EXPECT_EQ(bridge_reply(Answer{true, R"({"a":1})"}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(bridge_reply(Answer{false, R"("Command x not found")"}), R"({"ok":false,"value":"Command x not found"})");
  // An empty answer becomes null; spliced in as it is, it would leave "value": with nothing after
  // it, which is not JSON.
  EXPECT_EQ(bridge_reply(Answer{true, ""}), R"({"ok":true,"value":null})");
}

TEST(BridgeScript, CarriesTokenAndTheApplicationsNames) {
  const BridgeNames names{"__APP__", "appBridge", "__APP_EVENT__"};
  // The quote inside the token shows whether it is escaped; unescaped, it would end the string
  // literal early.
  const std::string script = bridge_script(names, "abc\"def");
  EXPECT_NE(script.find(R"("abc\"def")"), std::string::npos);  // the token is a JSON string literal
  EXPECT_NE(script.find(R"(handlers["appBridge"])"), std::string::npos);
  EXPECT_NE(script.find(R"(hasOwnProperty.call(window, "__APP__"))"), std::string::npos);
  EXPECT_NE(script.find(R"(defineProperty(window, "__APP__",)"), std::string::npos);
  EXPECT_NE(script.find(R"(defineProperty(window, "__APP_EVENT__",)"), std::string::npos);
  // No placeholder may survive the substitution, and neither may the framework's usual names once
  // the application has chosen its own.
  for (std::string_view left : {"@TOKEN@", "@OBJECT@", "@HANDLER@", "@DISPATCH@", "KELPFORGE", "kelpforge"}) {
    EXPECT_EQ(script.find(left), std::string::npos) << left;
  }
}

TEST(EventDelivery, QuotesTheEventName) {
  const BridgeNames names{"__KELPFORGE__", "kelpforgeBridge", "__KELPFORGE_DISPATCH_EVENT__"};
  EXPECT_EQ(event_delivery_script(names, "deep-link-received", R"(["kelpforge://nav/x"])"),
            R"(window.__KELPFORGE_DISPATCH_EVENT__ && window.__KELPFORGE_DISPATCH_EVENT__("deep-link-received", ["kelpforge://nav/x"]);)");
  // The quote in the event name must be escaped so that the rest stays inside the string argument.
  // The payload is already JSON and goes in unquoted, with null standing in for an empty one.
  EXPECT_EQ(event_delivery_script(names, "a\");alert(1);//", "null"),
            R"(window.__KELPFORGE_DISPATCH_EVENT__ && window.__KELPFORGE_DISPATCH_EVENT__("a\");alert(1);//", null);)");
  EXPECT_EQ(event_delivery_script(BridgeNames{"o", "h", "deliver"}, "e", ""), R"(window.deliver && window.deliver("e", null);)");
}

// Letters, digits, $ and _ pass, but not a leading digit, an empty name or a letter outside ASCII
// such as "é".
TEST(BridgeNames, AreScriptIdentifiers) {
  struct Case {
    std::string_view name;
    bool want;
  };
  const std::vector<Case> cases = {
      {"__KF__", true}, {"kfBridge", true}, {"$a1", true}, {"", false},       {"1a", false},
      {"a-b", false},   {"a\"b", false},   {"a b", false}, {"a.b", false},   {"é", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_script_identifier(c.name), c.want) << c.name;
  EXPECT_TRUE(are_script_identifiers(BridgeNames{}));
  // One bad name among the three is enough to fail the set.
  EXPECT_FALSE(are_script_identifiers(BridgeNames{"ok", "x\");alert(1);//", "ok"}));
}

}  // namespace
}  // namespace kf_webview::gtk
