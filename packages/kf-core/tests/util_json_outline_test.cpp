// A JSON text read for where its values stand: the same texts are JSON as for a strict
// parser (nlohmann's, which besides JSON takes a byte-order mark before the text and a NUL
// byte for its end), members read as that parser builds them, and a text cut anywhere reads
// as the value it holds up to the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "kf_core/util/json_outline.hpp"

namespace {

using kf_core::util::json::JsonOutline;
using Ending = JsonOutline::Ending;
using Reading = JsonOutline::Reading;
using JsonTree = nlohmann::json;

constexpr std::size_t kDepth = 128;

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// JSON, as RFC 8259 has it.
bool is_json(const std::string& text) {
  return JsonTree::accept(text) && !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string::npos;
}

// The value that an outline reads, built as nlohmann builds it (the last of a key given twice).
JsonTree built(const JsonOutline& outline, JsonOutline::Index v) {
  switch (outline.kind(v)) {
    case JsonOutline::Kind::String: return outline.text(v);
    case JsonOutline::Kind::Number:
    case JsonOutline::Kind::Literal: return JsonTree::parse(outline.raw(v));
    case JsonOutline::Kind::Array: {
      JsonTree out = JsonTree::array();
      for (auto e = outline.first_element(v); e != JsonOutline::kNone; e = outline.next_element(v, e)) {
        out.push_back(built(outline, e));
      }
      return out;
    }
    case JsonOutline::Kind::Object: {
      JsonTree out = JsonTree::object();
      for (auto k = outline.first_member(v); k != JsonOutline::kNone; k = outline.next_member(v, k)) {
        out[outline.text(k)] = built(outline, k + 1);
      }
      return out;
    }
  }
  return nullptr;
}

TEST(JsonOutline, ReadsAsJsonWhatIsJson) {
  const std::string cases[] = {
      "{}", "[]", " {\"a\":1} \r\n", "\xEF\xBB\xBF{}", " \xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF\xBB\xBF",
      "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"",
      "1e400", "-1e400", "1e-400", "-4e-320", "1.7976931348623157e308", "1.8e308",
      "123456789012345678901234567890", std::string(400, '9'), std::string(300, '9'), "0." + std::string(400, '0') + "1",
      "01", "-", "1.", ".5", "1e", "-0", "1E+2", "1e-2", "-01", "+1", "0x10", "NaN", "Infinity",
      "\"a\\u0000b\"", "\"a\x01" "b\"", "\"\x7f\"", "\"\xC3\x28\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"caf\xC3\xA9\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"abc", "\"abc\\\"",
      "{\"a\":1,}", "[1,]", "{\"a\" 1}", "{1:2}", "{\"a\":}", "[,1]", "tru", "nulll", "true false",
      "{\"a\":1}x", std::string("{\"a\":1}\0", 8), std::string("[1] \0x\xFF", 7), std::string("[1,\0]", 5),
      std::string("{\"a\":1}\0}", 9), std::string("[\"\0\"]", 5), std::string("\0[1]", 4), "", " \t\n", "[\x01]",
      "{\"a\":[1,{\"b\":null}],\"c\":\"d\"}", "\xC3\xA9", "[\"\xE2\x80\x8B\"]", "{\"k\":\"v\"}\xC3\xA9", "{\"a\":1", "[1",
      nested(kDepth), nested(kDepth + 1), nested(kDepth + 1, "1,"), nested(kDepth + 1, "\"]]]\""),
      "{\"a\":" + nested(kDepth - 1) + "}", "{\"a\":" + nested(kDepth) + "}",
  };
  for (const auto& text : cases) {
    const auto reading = JsonOutline::read(text, kDepth).reading();
    EXPECT_EQ(reading != Reading::NotJson, is_json(text)) << text.substr(0, 80);
    if (reading == Reading::NotJson) continue;
    std::size_t depth = 0, deepest = 0;
    [[maybe_unused]] const JsonTree parsed = JsonTree::parse(text, [&](int d, JsonTree::parse_event_t event, JsonTree&) {
      if (event == JsonTree::parse_event_t::object_start || event == JsonTree::parse_event_t::array_start) {
        depth = static_cast<std::size_t>(d) + 1;
        deepest = std::max(deepest, depth);
      }
      return true;
    });
    EXPECT_EQ(reading == Reading::TooDeep, deepest > kDepth) << text.substr(0, 80);
    if (reading == Reading::Value) {
      EXPECT_EQ(built(JsonOutline::read(text, kDepth), 0), parsed) << text.substr(0, 80);
    }
  }
}

TEST(JsonOutline, MembersReadAsNlohmannBuildsThem) {
  const std::string text =
      R"({"type":"a","\u0074ype":"b","message":[1],"message":{"role":"","ro\u006ce":"tool"},"n":-0,"s":"x\"y\u00e9"})";
  const JsonOutline outline = JsonOutline::read(text, kDepth);
  ASSERT_EQ(outline.reading(), Reading::Value);
  const JsonTree parsed = JsonTree::parse(text);
  const auto root = outline.root();
  EXPECT_EQ(outline.text(outline.member(root, "type")), parsed["type"]);
  const auto message = outline.member(root, "message");
  ASSERT_TRUE(outline.is(message, JsonOutline::Kind::Object));
  EXPECT_EQ(outline.text(outline.member(message, "role")), parsed["message"]["role"]);
  EXPECT_EQ(outline.raw(outline.member(root, "n")), "-0");
  EXPECT_EQ(outline.text(outline.member(root, "s")), parsed["s"]);
  EXPECT_EQ(outline.member(root, "missing"), JsonOutline::kNone);
  EXPECT_EQ(outline.member(outline.member(root, "n"), "x"), JsonOutline::kNone);
  // No value: no root, and no member of it.
  const JsonOutline none = JsonOutline::read("{", kDepth);
  EXPECT_EQ(none.root(), JsonOutline::kNone);
  EXPECT_EQ(none.member(none.root(), "type"), JsonOutline::kNone);
}

// A text cut anywhere: what it holds up to the cut, and how much of it stands whole.
TEST(JsonOutline, ReadsACutTextAsFarAsItGoes) {
  struct Case {
    std::string text;
    std::string want;   // the value read, as JSON; empty: no JSON
    std::string whole;  // the text up to where it stands whole
  };
  const Case cases[] = {
      // Whole: as it stands.
      {R"({"a":1} )", R"({"a":1})", R"({"a":1} )"},
      {R"({"a":[1,{"b":null}],"c":"d"})", R"({"a":[1,{"b":null}],"c":"d"})", R"({"a":[1,{"b":null}],"c":"d"})"},
      // Open arrays and objects closed at the cut.
      {R"({"a":1,"b":[1,2)", R"({"a":1,"b":[1,2]})", R"({"a":1,"b":[1,2)"},
      {R"({"a":{"b":[{)", R"({"a":{"b":[{}]}})", R"({"a":{"b":[{)"},
      {R"({"a":1, )", R"({"a":1})", R"({"a":1, )"},
      {"[1,", "[1]", "[1,"},
      // A member without its value, a number or literal unfinished: left out.
      {R"({"a":1,"b")", R"({"a":1})", R"({"a":1,"b")"},
      {R"({"a":1,"b" :)", R"({"a":1})", R"({"a":1,"b" :)"},
      {R"({"a":1,"b":[1,2.)", R"({"a":1,"b":[1]})", R"({"a":1,"b":[1,2.)"},
      {R"({"a":-)", "{}", R"({"a":-)"},
      {R"({"a":1e+)", "{}", R"({"a":1e+)"},
      {R"({"a":tr)", "{}", R"({"a":tr)"},
      {R"({"a":nul)", "{}", R"({"a":nul)"},
      {R"({"a":true)", R"({"a":true})", R"({"a":true)"},
      {R"({"a":12)", R"({"a":12})", R"({"a":12)"},
      {R"({"a":-0.5e3)", R"({"a":-0.5e3})", R"({"a":-0.5e3)"},
      // A string that the cut split: up to its last whole character; a key goes with its member.
      {R"({"a":1,"b":"xy)", R"({"a":1,"b":"xy"})", R"({"a":1,"b":)"},
      {R"({"a":1,"bc)", R"({"a":1})", R"({"a":1,)"},
      {R"({"a":"x\u00)", R"({"a":"x"})", R"({"a":)"},
      {R"({"a":"x\u00e9)", R"({"a":"xé"})", R"({"a":)"},
      {R"({"a":"x\)", R"({"a":"x"})", R"({"a":)"},
      {R"({"a":"x\\)", R"({"a":"x\\"})", R"({"a":)"},
      {R"({"a":"x\\\)", R"({"a":"x\\"})", R"({"a":)"},
      {R"({"a":"x\"y)", R"({"a":"x\"y"})", R"({"a":)"},
      {R"({"a":"x\ud83d)", R"({"a":"x"})", R"({"a":)"},
      {R"({"a":"x\ud83d\)", R"({"a":"x"})", R"({"a":)"},
      {R"({"a":"x\ud83d\ude)", R"({"a":"x"})", R"({"a":)"},
      {R"({"a":"x\ud83d\ude00)", R"({"a":"x😀"})", R"({"a":)"},
      {"{\"a\":\"x\xC3", R"({"a":"x"})", R"({"a":)"},
      {"{\"a\":\"x\xF0\x9F\x98", R"({"a":"x"})", R"({"a":)"},
      {"{\"a\":\"x\xF0\x9F\x98\x80", R"({"a":"x😀"})", R"({"a":)"},
      {"{\"a\":\"", R"({"a":""})", R"({"a":)"},
      {R"("abc)", R"("abc")", ""},
      // A key given twice: the value reads the last one; what stands whole, the one before.
      {R"({"type":"a","type":"us)", R"({"type":"us"})", R"({"type":"a","type":)"},
      // Nothing that a JSON text begins with.
      {"", "", ""},
      {" \t", "", ""},
      {"tr", "", ""},
      {"-", "", ""},
      {"\xEF\xBB\xBF{\"a\":1", "", ""},
      {"{\"a\":1} x", "", ""},
      {"{\"a\":1}}", "", ""},
      {std::string("{\"a\":1}\0", 8), "", ""},
      {"{\"a\":1,}", "", ""},
      {"{\"a\":01", "", ""},
      {"{\"a\":1 2", "", ""},
      {R"({"a":"x\q)", "", ""},
      {R"({"a":"x\u12g)", "", ""},
      {R"({"a":"x\udc00)", "", ""},
      {R"({"a":"x\ud83dy)", "", ""},
      {"{\"a\":\"x\ty", "", ""},
      {"{\"a\":\"x\xFFy", "", ""},
      {"{\"a\xFF", "", ""},
      {"{\"a\":\"\\\xC3", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JsonOutline outline = JsonOutline::read(c.text, kDepth, Ending::Cut);
    if (c.want.empty()) {
      EXPECT_EQ(outline.reading(), Reading::NotJson);
      continue;
    }
    ASSERT_EQ(outline.reading(), Reading::Value);
    EXPECT_EQ(built(outline, outline.root()), JsonTree::parse(c.want));
    EXPECT_EQ(c.text.substr(0, outline.whole_bytes()), c.whole);
  }
  // Nested too deeply, cut or not: only checked.
  EXPECT_EQ(JsonOutline::read(std::string(kDepth + 1, '[') + "1,", kDepth, Ending::Cut).reading(), Reading::TooDeep);
  EXPECT_EQ(JsonOutline::read(std::string(kDepth, '[') + "1,", kDepth, Ending::Cut).reading(), Reading::Value);
}

// Every beginning of a JSON text reads, and what stands whole reads again as the same value
// without the string that the cut split.
TEST(JsonOutline, EveryCutOfATextReads) {
  const std::string text =
      R"({"type":"assistant","message":{"role":"user","content":[{"type":"text","text":"caf\u00e9 \ud83d\ude00 \"q\" é"},)"
      R"({"n":[-0.5e-3,12,true,false,null,{}],"s":"\\\/"}]},"a":1,"a":"last"} )";
  for (std::size_t at = 1; at <= text.size(); ++at) {
    const std::string cut = text.substr(0, at);
    SCOPED_TRACE(cut);
    const JsonOutline outline = JsonOutline::read(cut, kDepth, Ending::Cut);
    ASSERT_EQ(outline.reading(), Reading::Value);
    ASSERT_TRUE(outline.is(outline.root(), JsonOutline::Kind::Object));
    const std::string standing = cut.substr(0, outline.whole_bytes());
    const JsonOutline whole = JsonOutline::read(standing, kDepth, Ending::Cut);
    ASSERT_EQ(whole.reading(), Reading::Value);
    EXPECT_EQ(whole.whole_bytes(), standing.size());
    if (standing.size() == cut.size()) {
      EXPECT_EQ(built(whole, 0), built(outline, 0));
    }
  }
  EXPECT_EQ(built(JsonOutline::read(text, kDepth, Ending::Cut), 0), JsonTree::parse(text));
}

}  // namespace
