// The command bridge: one answer per call from any thread, the bridge's own texts, the gate in
// front of built-in commands and the origin rule for the application's own commands.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kf_webview/invoke.hpp"
#include "test_app.hpp"

namespace kf_webview {
namespace {

using testing::RunningApp;

// Builds the expected failure by putting quotes around the text without escaping it, so it suits
// only texts free of quotes and backslashes.
Answer text_error(std::string_view text) { return Answer{false, "\"" + std::string(text) + "\""}; }

// Handler with one command for each way a call can end. Returning true claims the command, whether
// or not it has been answered yet; returning false leads to the "not found" text.
Builder echo_builder() {
  Builder builder;
  builder.invoke_handler([](Invoke& call) {
    if (call.command() == "echo") {
      // json() is null when the payload is bytes, so that case answers with a fixed word.
      call.responder.resolve(call.json() ? *call.json() : Json("bytes"));
      return true;
    }
    if (call.command() == "later") {
      // Answered from a worker after the handler returned.
      EXPECT_TRUE(call.app.spawn([responder = std::move(call.responder)]() mutable { responder.resolve(Json(42)); }));
      return true;
    }
    if (call.command() == "twice") {
      // Only the first answer counts. The later resolve and reject must be ignored, so the caller
      // sees 1.
      call.responder.resolve(Json(1));
      call.responder.resolve(Json(2));
      call.responder.reject_text("late");
      return true;
    }
    if (call.command() == "drop") {
      // Moving the responder into a local ends its life at the return, and its destruction is what
      // produces "ended without an answer".
      Responder taken = std::move(call.responder);
      return true;  // destroyed unanswered
    }
    if (call.command() == "throw") throw std::runtime_error("boom");
    if (call.command() == "throw_on_worker") {
      // The closure owns the responder when it throws, so the call is answered by the responder's
      // destruction. That gives a different text from a throw inside the handler itself, which is
      // reported as an internal error.
      EXPECT_TRUE(
          call.app.spawn([responder = std::move(call.responder)]() mutable { throw std::runtime_error("boom"); }));
      return true;
    }
    if (call.command() == "invalid_utf8") {
      // The literal is split because "\xffb" would be read as one hexadecimal escape, b being a
      // hex digit.
      call.responder.resolve(Json(std::string("a\xff" "b")));
      return true;
    }
    return false;
  });
  return builder;
}

TEST(Bridge, AnswersEachCallOnce) {
  RunningApp app;
  app.start(echo_builder());
  EXPECT_EQ(app.invoke("echo", Json{{"b", 1}, {"a", "x"}}), (Answer{true, R"({"a":"x","b":1})"}));
  EXPECT_EQ(app.invoke("echo", Bytes{1, 2, 3}), (Answer{true, R"("bytes")"}));
  EXPECT_EQ(app.invoke("later"), (Answer{true, "42"}));
  EXPECT_EQ(app.invoke("twice"), (Answer{true, "1"}));
  // Four calls, four answers: "twice" adds one, not three.
  EXPECT_EQ(app.answers(), 4);
}

TEST(Bridge, BridgeTexts) {
  RunningApp app;
  app.start(echo_builder());
  struct Case {
    std::string command;
    Answer want;
  };
  // Names are compared exactly, so "Echo" is unknown, and an empty name leaves two spaces in the
  // text.
  const Case cases[] = {
      {"missing", text_error("Command missing not found")},
      {"", text_error("Command  not found")},
      {"Echo", text_error("Command Echo not found")},
      {"drop", text_error("command drop ended without an answer")},
      {"throw", text_error("command throw failed with an internal error")},
      {"throw_on_worker", text_error("command throw_on_worker ended without an answer")},
      // Built-in commands are refused until a gate is installed.
      {"plugin:event|listen", text_error("Command plugin:event|listen not allowed by ACL")},
  };
  for (const auto& c : cases) EXPECT_EQ(app.invoke(c.command), c.want) << c.command;
}

// The lone byte 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD, with the
// letters around it kept.
TEST(Bridge, InvalidUtf8IsReplacedNotThrown) {
  RunningApp app;
  app.start(echo_builder());
  EXPECT_EQ(app.invoke("invalid_utf8"), (Answer{true, "\"a\xEF\xBF\xBD" "b\""}));
}

TEST(Bridge, OwnCommandsOnlyForLocalTopFrame) {
  RunningApp app;
  app.start(echo_builder());
  EXPECT_EQ(app.invoke("echo", Json::object(), Origin::remote("https://evil.example/")),
            text_error("Command echo not allowed by ACL"));
  // Local address, but with the flag that marks a sub-frame, so it is refused just like a remote
  // origin.
  EXPECT_EQ(app.invoke("echo", Json::object(), Origin::local("kfapp://localhost/index.html", false)),
            text_error("Command echo not allowed by ACL"));
  // Any window label is fine for local content.
  EXPECT_EQ(app.invoke("echo", Json(1), Origin::local(), "hoist-a"), (Answer{true, "1"}));
}

TEST(Bridge, GateAndBuiltInRegistry) {
  Builder builder;
  RunningApp app;
  app.start(std::move(builder));
  // What the gate returns travels with the call as a pointer to the base type, and the command
  // casts it back to this type to read the scope.
  struct Grants : CallGrants {
    std::string scope = "granted";
  };
  // The gate decides before the registry is searched: an error stops the call with that text,
  // while a value lets it through together with its grants.
  app.handle().set_command_gate([](const CallMeta& call) -> std::expected<std::shared_ptr<const CallGrants>, std::string> {
    if (call.window_label != "main") return std::unexpected(command_not_allowed_text(call.command));
    return std::make_shared<Grants>();
  });
  app.handle().register_command("plugin:test|scope", [](Invoke call) {
    auto grants = std::dynamic_pointer_cast<const Grants>(call.grants);
    call.responder.resolve(Json(grants ? grants->scope : "none"));
  });
  EXPECT_EQ(app.invoke("plugin:test|scope"), (Answer{true, R"("granted")"}));
  EXPECT_EQ(app.invoke("plugin:test|scope", Json::object(), Origin::local(), "hoist-x"),
            text_error("Command plugin:test|scope not allowed by ACL"));
  // The gate admits this call because it comes from main, so the text is "not found" and not the
  // refusal.
  EXPECT_EQ(app.invoke("plugin:test|other"), text_error("Command plugin:test|other not found"));
}

// With no handler set, an application command gets the same text as one that a handler declined.
TEST(Bridge, NoHandlerAnswersNotFound) {
  RunningApp app;
  app.start(Builder{});
  EXPECT_EQ(app.invoke("get_env_config"), text_error("Command get_env_config not found"));
}

}  // namespace
}  // namespace kf_webview
