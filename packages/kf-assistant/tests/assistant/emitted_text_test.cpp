// What a line's redaction keeps while it maps the line: the same short keys and labels are
// worked out once, but a line of many different ones keeps no more than a bounded number,
// and what it emits reads the same either way.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "assistant/emitted_text.hpp"
#include "kf_core/util/json_outline.hpp"

namespace {

using kf_core::assistant::detail::EmittedText;
using kf_core::util::json::JsonOutline;
using kf_core::assistant::detail::kMaxKeptPerLine;
using nlohmann::json;

constexpr std::size_t kDepth = 128;

// An input of `count` different members "k<i>": <i>, then secret-named members and
// repeated ones, which must still read as they do when the line keeps them.
std::string input_of(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("password":"hunter2","k1":"again","note":"k2","list":["password","k3"]})";
  return text;
}

TEST(EmittedText, ManyDifferentMembersKeepABoundedNumberOfTexts) {
  const std::size_t count = 4 * kMaxKeptPerLine;
  const std::string text = input_of(count);
  const JsonOutline outline = JsonOutline::read(text, kDepth);
  ASSERT_EQ(outline.reading(), JsonOutline::Reading::Value);
  kf_core::assistant::mapping::StreamState stream;
  EmittedText emit(stream);
  std::string written;
  emit.write_value(outline, outline.root(), written);
  const json value = json::parse(written);

  EXPECT_LE(emit.kept_keys(), kMaxKeptPerLine);
  EXPECT_LE(emit.kept_labels(), kMaxKeptPerLine);

  json expected = json::parse(text);
  expected["password"] = "[REDACTED-ENV]";
  EXPECT_EQ(value, expected);
  // The secret-named keys sort after the kept ones, where nothing more is kept.
  EXPECT_EQ(value["k1"], "again");
}

}  // namespace

namespace {

// A failing tool's standard error that quotes a private key as a JSON string: the key is
// hidden whole, not only its BEGIN line.
TEST(ScannedText, AKeyQuotedWithEscapesIsHiddenWhole) {
  const std::string body = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";
  const std::string line =
      R"(error: invalid key "-----BEGIN PRIVATE KEY-----\n)" + body + R"(\n-----END PRIVATE KEY-----\n" in config)";
  const std::string got = kf_core::assistant::detail::scanned_text(line);
  EXPECT_EQ(got, R"(error: invalid key "[REDACTED-PRIVATE-KEY]\n" in config)");
  EXPECT_EQ(got.find(body.substr(0, 8)), std::string::npos);
}

}  // namespace
