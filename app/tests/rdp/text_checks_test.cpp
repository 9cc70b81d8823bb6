// The shared argument checks and the display-text helpers of the remote-desktop commands.

#include <gtest/gtest.h>

#include <string>

#include "rdp/checks.hpp"
#include "rdp/sanitize_title.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

// Success gives "ok". A failure must also carry the code session_error, so every check that goes
// through here tests code and message together.
std::string session_message(const std::expected<void, RdpError>& result) {
  if (result) return "ok";
  EXPECT_EQ(result.error().code(), "session_error");
  return result.error().message();
}

TEST(RdpSanitizeTitle, CleansAndCaps) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  // Dropping comes before the decision on emptiness: a space followed by a zero-width space leaves
  // white space only and gets the default text. A maximum of 0 acts like 1, so "ab" becomes "a".
  // Combining marks are dropped, which turns "e" plus an accent into a bare "e".
  const Case cases[] = {
      {"Remote desk", 256, "Remote desk"},
      {"", 256, "Kelpforge remote window"},
      {"   \t ", 256, "Kelpforge remote window"},
      {"\u00A0\u3000", 256, "Kelpforge remote window"},  // white space only, after dropping nothing
      {"\x01\x1F\x7F\u0085\u200B\u200F\u202E\u2066\uFEFF\u061C", 256, "Kelpforge remote window"},
      {"\u0301\u0300\u1AB0\u1DC0\u20D0\uFE20\uFE0F", 256, "Kelpforge remote window"},
      {"  padded  ", 256, "  padded  "},  // own spaces kept
      {"line\nbreak", 256, "linebreak"},
      {"e\u0301", 256, "e"},
      {"ab", 0, "a"},
      {"ab", 1, "a"},
      {"abc", 2, "ab"},
      {"\u200Ba\u200Bb\u200Bc", 2, "ab"},  // dropped characters do not count
      {"\u00E9t\u00E9", 2, "\u00E9t"},      // characters, not bytes
      {"\U0001F600 ok", 256, "\U0001F600 ok"},
      {"x\U000E0100", 256, "x\U000E0100"},  // supplementary variation selectors stay
      {"\u00A0a\u00A0", 256, "\u00A0a\u00A0"},
      {" \u200B", 256, "Kelpforge remote window"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_title(c.in, c.max), c.want) << c.in << " max " << c.max;
}

TEST(RdpSanitizeTitle, BytesThatAreNotUtf8CountAsReplacementCharacters) {
  // The literals are split because a hex escape takes in every hex digit that follows: unsplit,
  // the "b" would become part of the escape.
  EXPECT_EQ(sanitize_title("a\xFF" "b", 256), "a\uFFFDb");
  EXPECT_EQ(sanitize_title("\xC3", 256), "\uFFFD");
  // A truncated sequence is one maximal ill-formed subpart: one U+FFFD, one character.
  EXPECT_EQ(sanitize_title("\xE2\x82" "A", 256), "\uFFFDA");
  // The three stray bytes count as one character, so a maximum of 2 leaves room for "A" but not
  // for "B".
  EXPECT_EQ(sanitize_title("\xF0\x9F\x98" "AB", 2), "\uFFFDA");
}

TEST(RdpChecks, MaxLength) {
  // The limit itself is allowed; only a longer value is refused.
  EXPECT_EQ(session_message(check_max_len("auth_token", std::string(8192, 't'), 8192)), "ok");
  EXPECT_EQ(session_message(check_max_len("auth_token", "", 8192)), "ok");
  EXPECT_EQ(session_message(check_max_len("auth_token", std::string(8193, 't'), 8192)),
            "session error: auth_token exceeds max length (8193 > 8192)");
  // Bytes, not characters.
  EXPECT_EQ(session_message(check_max_len("title", "\u00E9\u00E9", 3)), "session error: title exceeds max length (4 > 3)");
}

TEST(RdpChecks, Ids) {
  struct Case {
    std::string id;
    bool ok;
  };
  // The string with a zero byte is built with an explicit length, since a plain literal would end
  // at the zero and test just "a". The accented letter is refused with len=2, its size in bytes.
  const Case cases[] = {
      {"a", true},
      {"A-z_09", true},
      {std::string(128, 'x'), true},
      {"", false},
      {std::string(129, 'x'), false},
      {"a.b", false},
      {"a b", false},
      {"\u00E9", false},
      {std::string("a\0b", 3), false},
      {"a/b", false},
  };
  // Each id goes through both forms. They must agree on what is valid and differ only in the
  // message, where Class adds the permitted characters. The message gives the length and not the
  // id itself.
  for (const auto& c : cases) {
    const std::string plain = c.ok ? "ok" : "session error: invalid viewer_device_id: len=" + std::to_string(c.id.size());
    EXPECT_EQ(session_message(check_id("viewer_device_id", c.id, IdForm::Plain)), plain) << c.id;
    const std::string with_class =
        c.ok ? "ok"
             : "session error: invalid hoist_id: len=" + std::to_string(c.id.size()) +
                   " (allowed: [A-Za-z0-9_-]{1,128})";
    EXPECT_EQ(session_message(check_id("hoist_id", c.id, IdForm::Class)), with_class) << c.id;
  }
  // The cap is an argument here, so the same character rule also serves ids longer than 128.
  EXPECT_TRUE(is_safe_id(std::string(256, 'f'), 256));
  EXPECT_FALSE(is_safe_id(std::string(257, 'f'), 256));
}

TEST(RdpChecks, BoundedJson) {
  // Null counts as an acceptable value, not as a missing one.
  EXPECT_EQ(session_message(check_bounded_json("permissions", nullptr, 8192)), "ok");
  EXPECT_EQ(session_message(check_bounded_json("permissions", nlohmann::json::object(), 8192)), "ok");
  // {"k":"..."} is 8 bytes around the text.
  const nlohmann::json at_cap = {{"k", std::string(8184, 'v')}};
  EXPECT_EQ(session_message(check_bounded_json("permissions", at_cap, 8192)), "ok");
  // One character more than the value at the cap: 8185 plus the 8 bytes around it makes 8193.
  const nlohmann::json over = {{"k", std::string(8185, 'v')}};
  EXPECT_EQ(session_message(check_bounded_json("permissions", over, 8192)),
            "session error: permissions JSON exceeds max size (8193 > 8192)");
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
