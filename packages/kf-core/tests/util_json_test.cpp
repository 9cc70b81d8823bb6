/*
 * Exercises the strict JSON parsers, the typed readers and the dump functions together. Text goes
 * through a parser that yields a value or an error string, and the value then goes to a reader, to
 * the description used in mismatch messages, or back to text. The plain and the key-ordered parser
 * are held to the same rules on duplicates and depth. Error wording is compared literally in most
 * cases, so a changed message breaks these tests.
 */
#include <string>

#include <gtest/gtest.h>

#include "kf_core/util/json.hpp"

namespace {

namespace json = kf_core::util::json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level is an object whose member "a" holds the next, with 0 in the innermost: depth 2 gives
// {"a":{"a":0}}. The scalar adds no level, so the brace count is the nesting depth.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "0";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonParse, ReadsOrdinaryDocuments) {
  const auto v = json::parse_strict(R"({"b":[1,-2,3.5,"x",true,null],"a":{"c":{}}})");
  ASSERT_TRUE(v.has_value()) << v.error();
  // The plain value sorts members by key, so "a" comes out before "b" although the text has them
  // the other way round. Array elements keep their order.
  EXPECT_EQ(json::dump(*v), R"({"a":{"c":{}},"b":[1,-2,3.5,"x",true,null]})");
  for (const std::string_view scalar : {"0", "\"\"", "null", "[]", "{}", " true "}) {
    EXPECT_TRUE(json::parse_strict(scalar).has_value()) << scalar;
  }
}

TEST(JsonParse, OrderedKeepsMemberOrder) {
  const auto v = json::parse_strict_ordered(R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"p":2}]})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(json::dump(*v), R"({"z":1,"a":{"y":2,"b":3},"m":[{"q":1,"p":2}]})");
}

TEST(JsonParse, RefusesDuplicateMembersAtAnyDepth) {
  struct Case {
    std::string_view text, error;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"a":1,"b":{"c":1,"c":1}})", "duplicate field `c`"},
      {R"([{"x":[]},{"k":0,"j":0,"k":{}}])", "duplicate field `k`"},
      {R"({"":1,"":1})", "duplicate field ``"},
      {R"({"\u0061":1,"a":2})", "duplicate field `a`"},  // same key after unescaping
  };
  for (const auto& c : cases) {
    // Both parsers must name the same repeated key, the innermost one where objects nest, so a
    // caller can switch between them without seeing other errors.
    const auto plain = json::parse_strict(c.text);
    ASSERT_FALSE(plain.has_value()) << c.text;
    EXPECT_EQ(plain.error(), c.error);
    const auto ordered = json::parse_strict_ordered(c.text);
    ASSERT_FALSE(ordered.has_value()) << c.text;
    EXPECT_EQ(ordered.error(), c.error);
  }
  // The same key in sibling objects is no duplicate.
  EXPECT_TRUE(json::parse_strict(R"([{"a":1},{"a":2}])").has_value());
  EXPECT_TRUE(json::parse_strict_ordered(R"({"a":{"a":{"a":1}}})").has_value());
}

TEST(JsonParse, CapsNestingDepth) {
  // The limit is inclusive: 128 levels parse and 129 do not, for arrays and objects alike.
  EXPECT_TRUE(json::parse_strict(nested_arrays(128)).has_value());
  EXPECT_TRUE(json::parse_strict(nested_objects(128)).has_value());
  EXPECT_TRUE(json::parse_strict_ordered(nested_objects(128)).has_value());
  // The depth of 100000 must come back as an ordinary error, like 129, and not exhaust the stack.
  for (const auto& text : {nested_arrays(129), nested_objects(129), nested_arrays(100000)}) {
    const auto v = json::parse_strict(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "nesting deeper than 128 levels");
  }
  // The second argument replaces the default limit and appears in the message: three levels fail
  // against 2, while two levels pass below.
  const auto shallow = json::parse_strict("[[[1]]]", 2);
  ASSERT_FALSE(shallow.has_value());
  EXPECT_EQ(shallow.error(), "nesting deeper than 2 levels");
  EXPECT_TRUE(json::parse_strict("[[1]]", 2).has_value());
}

TEST(JsonParse, ReportsSyntaxErrorsWithTheirPosition) {
  // Besides broken grammar, the list holds a number that overflows a double (1e400), a comment, a
  // byte that is not UTF-8, an overlong encoding of NUL and a raw newline inside a string.
  for (const std::string_view bad : {"", "{", "[1,]", "{\"a\"}", "tru", "1 2", "{\"a\":1}x", "'a'", "[1e400]",
                                     "NaN", "{\"a\":01}", "/* c */ 1", "\"\xff\"", "\"\xc0\x80\"", "\"a\nb\""}) {
    const auto v = json::parse_strict(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_TRUE(v.error().starts_with("syntax error at byte ")) << v.error();
  }
  const auto v = json::parse_strict("[1,]");
  ASSERT_FALSE(v.has_value());
  // Bytes are counted from one: the bracket that cannot follow the comma is the fourth byte of
  // [1,]. Only the first 23 characters are compared, up to the colon, which leaves the parser's
  // own wording free.
  EXPECT_EQ(v.error().substr(0, 23), "syntax error at byte 4:");
  // The description never echoes the input, which may carry a secret.
  for (const std::string_view bad : {"{\"t\":\"hunter2\x01\"}", "[hunter2]", "{\"t\":\"hunter2\xff\"}"}) {
    const auto e = json::parse_strict(bad);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().find("hunter2"), std::string::npos) << e.error();
  }
}

TEST(JsonParse, KeepsIntegersAndFloatsApart) {
  const auto v = json::parse_strict(R"([18446744073709551615,-9223372036854775808,1.0,1e2,-0])");
  ASSERT_TRUE(v.has_value()) << v.error();
  // The largest 64-bit unsigned value and the smallest signed one must stay exact integers. A
  // fraction or an exponent makes a float even when the number is whole, as in 1.0 and 1e2.
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_EQ((*v)[0].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*v)[1].is_number_integer());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_TRUE((*v)[3].is_number_float());
}

TEST(JsonRead, TypedReadersDescribeTheMismatch) {
  struct Case {
    std::string_view text;
    // The error expected from each reader; an empty string means that the reader accepts the
    // value. An integer outside the range is an "invalid value", as -1 is for u32, while any other
    // kind is an "invalid type", and that includes 800.0.
    std::string_view u32, boolean, string;
  };
  const Case cases[] = {
      {"5", "", "invalid type: integer `5`, expected a boolean", "invalid type: integer `5`, expected a string"},
      {"-1", "invalid value: integer `-1`, expected u32", "invalid type: integer `-1`, expected a boolean",
       "invalid type: integer `-1`, expected a string"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32",
       "invalid type: integer `4294967296`, expected a boolean", "invalid type: integer `4294967296`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected u32", "invalid type: floating point `1.5`, expected a boolean",
       "invalid type: floating point `1.5`, expected a string"},
      {"800.0", "invalid type: floating point `800.0`, expected u32",
       "invalid type: floating point `800.0`, expected a boolean",
       "invalid type: floating point `800.0`, expected a string"},
      {"true", "invalid type: boolean `true`, expected u32", "", "invalid type: boolean `true`, expected a string"},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected a boolean",
       "invalid type: null, expected a string"},
      {R"("7")", R"(invalid type: string "7", expected u32)", R"(invalid type: string "7", expected a boolean)", ""},
      {"[]", "invalid type: sequence, expected u32", "invalid type: sequence, expected a boolean",
       "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected u32", "invalid type: map, expected a boolean",
       "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json::parse_strict(c.text);
    ASSERT_TRUE(v.has_value());
    const auto u = json::read_u32(*v);
    const auto b = json::read_bool(*v);
    const auto s = json::read_string(*v);
    EXPECT_EQ(u.has_value() ? "" : u.error(), c.u32);
    EXPECT_EQ(b.has_value() ? "" : b.error(), c.boolean);
    EXPECT_EQ(s.has_value() ? "" : s.error(), c.string);
  }
}

TEST(JsonRead, IntegerRangesAreExact) {
  struct Case {
    std::string_view text;
    bool u32, u64, i32, i64;
  };
  // The rows sit on both sides of each type's limits: 4294967295 is the last u32, 2147483647 the
  // last i32, 9223372036854775807 the last i64 and 18446744073709551615 the last u64. Floats are
  // refused by all four readers, even 0.0.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"4294967295", true, true, false, true},
      {"4294967296", false, true, false, true},
      {"2147483647", true, true, true, true},
      {"2147483648", true, true, false, true},
      {"-2147483648", false, false, true, true},
      {"-2147483649", false, false, false, true},
      {"9223372036854775807", false, true, false, true},
      {"9223372036854775808", false, true, false, false},
      {"18446744073709551615", false, true, false, false},
      {"-9223372036854775808", false, false, false, true},
      {"18446744073709551616", false, false, false, false},  // beyond 64 bits: read as a float
      {"0.0", false, false, false, false},
      {"-0.0", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json::parse_strict(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(json::read_u32(*v).has_value(), c.u32);
    EXPECT_EQ(json::read_u64(*v).has_value(), c.u64);
    EXPECT_EQ(json::read_i32(*v).has_value(), c.i32);
    EXPECT_EQ(json::read_i64(*v).has_value(), c.i64);
  }
  // These values are built in code, where nlohmann stores an int literal as signed, while its
  // parser stores non-negative integers as unsigned. The readers must go by the number and not by
  // how it is stored.
  EXPECT_EQ(json::read_u32(json::Value(4294967295u)).value(), 4294967295u);
  EXPECT_EQ(json::read_i32(json::Value(-5)).value(), -5);
  EXPECT_EQ(json::read_u64(json::Value(7)).value(), 7u);  // a signed value that is not negative
  EXPECT_EQ(json::read_i64(*json::parse_strict("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(json::read_i32(*json::parse_strict("-2147483649")).error(),
            "invalid value: integer `-2147483649`, expected i32");
}

TEST(JsonRead, DescribesStringsEscaped) {
  EXPECT_EQ(json::describe(json::Value("a\"b\\c\n")), R"(string "a\"b\\c\n")");
  EXPECT_EQ(json::describe(json::Value(false)), "boolean `false`");
  EXPECT_EQ(json::describe(json::Value(-0.5)), "floating point `-0.5`");
}

TEST(JsonDump, ReplacesInvalidUtf8InsteadOfThrowing) {
  json::Value v = json::Value::object();
  // The literal is split because b is a hex digit and would otherwise be taken into the \xff
  // escape. By default nlohmann's dump throws on such a byte; here it becomes U+FFFD, the three
  // bytes ef bf bd.
  v["k"] = std::string("a\xff" "b");
  EXPECT_EQ(json::dump(v), "{\"k\":\"a\xef\xbf\xbd" "b\"}");
  json::OrderedValue o = json::OrderedValue::object();
  // A lead byte with nothing after it: a character cut off at the end of the string is replaced
  // too.
  o["z"] = std::string("\xc3");
  o["a"] = 1;
  EXPECT_EQ(json::dump(o), "{\"z\":\"\xef\xbf\xbd\",\"a\":1}");
  EXPECT_EQ(json::dump_pretty(json::Value::array({1})), "[\n  1\n]");
}

TEST(JsonParse, LargeOrderedObjectsParse) {
  std::string text = "{";
  // The first member goes without a comma. With 50000 distinct keys, a duplicate check that
  // compared each key with all earlier ones would need about 1.25 billion comparisons.
  for (int i = 0; i < 50000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  const auto v = json::parse_strict_ordered(text);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->size(), 50000u);
  EXPECT_EQ(v->begin().key(), "k0");
  // The value is const, so this lookup cannot insert a member, and nlohmann requires the key to
  // exist.
  EXPECT_EQ((*v)["k49999"], 49999);
}

}  // namespace
