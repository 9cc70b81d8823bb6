/*
 * Checks how a record is read from a JSON value that is either an object, matched by field name,
 * or an array, matched by position. A probe opens the value, then reads its fields in turn and
 * returns the first error, so one string shows either the fields read or why reading stopped.
 */
#include "kf_core/util/json_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kf_core::util::json {
namespace {

// A record of three fields: "id" (string, required), "size" (u64, absent or null is none),
// "flag" (boolean, absent is none, null refused). The outcome shows what was read.
std::string read_probe(const Value& value) {
  auto r = RecordReader::open(value, "Probe", 3);
  if (!r) return r.error();
  auto id = r->required<std::string>(0, "id", read_string);
  if (!id) return id.error();
  // Each read gets both a position and a name, because the same call serves both forms: index 1 in
  // an array, "size" in an object.
  auto size = r->optional<std::uint64_t>(1, "size", read_u64);
  if (!size) return size.error();
  auto flag = r->defaulted<bool>(2, "flag", read_bool);
  if (!flag) return flag.error();
  // Two layers wrap each of these fields: the first star passes the error check done above, the
  // second opens the optional. A false flag therefore prints "false", not "none".
  return *id + "|" + (*size ? std::to_string(**size) : "none") + "|" + (*flag ? (**flag ? "true" : "false") : "none");
}

TEST(JsonRecord, ObjectsAndArraysOfExactlyTheFields) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // An object may omit "size" and "flag" and carry unknown members, but an array must have all
  // three elements: ["a", 3] fails on length although its missing third field is optional.
  const Case cases[] = {
      {R"({"id":"a"})", "a|none|none"},
      {R"({"id":"a","size":null,"other":[1]})", "a|none|none"},
      {R"({"id":"a","size":7,"flag":true})", "a|7|true"},
      {R"({"id":"a","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"size":1})", "missing field `id`"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"(["a", null, false])", "a|none|false"},
      {R"(["a", 3, true])", "a|3|true"},
      {R"(["a", 3])", "invalid length 2, expected struct Probe with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct Probe with 3 elements"},
      {R"([])", "invalid length 0, expected struct Probe with 3 elements"},
      {R"(["a", 3, true, 4])", "invalid length 4, expected fewer elements in array"},
      {R"([5, 3, true])", "invalid type: integer `5`, expected a string"},
      {R"(null)", "invalid type: null, expected struct Probe"},
      {R"("a")", "invalid type: string \"a\", expected struct Probe"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_probe(Value::parse(c.in)), c.want) << c.in;
}

TEST(JsonRecord, ObjectOnlyRecordsRefuseArrays) {
  EXPECT_EQ(RecordReader::open_object(Value::parse(R"(["a"])"), "Probe").error(),
            "invalid type: sequence, expected struct Probe");
  const Value record = Value::parse(R"({"id":"a"})");  // the reader borrows the value
  auto r = RecordReader::open_object(record, "Probe");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->required(0, "other").error(), "missing field `other`");
  EXPECT_EQ(missing_field_text("id"), "missing field `id`");
}

}  // namespace
}  // namespace kf_core::util::json
