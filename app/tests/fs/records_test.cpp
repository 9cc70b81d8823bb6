/*
 * Fixes the JSON contract of the command records in both directions. Arguments are read by
 * from_json, from objects by member name or from arrays by position, and yield either a record or
 * an exact error text. Results are converted to ordered JSON and compared as dumped strings, so
 * member order and the form of absent values are part of the contract.
 */
#include <gtest/gtest.h>

#include "fs/commands.hpp"

namespace kelpforge_app_lib::fs::commands {
namespace {

using nlohmann::json;

TEST(FsRecords, ReadFromObjectsAndArrays) {
  auto range = ReadRange::from_json(json::object());
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->offset, 0u);
  EXPECT_FALSE(range->length);
  // A null length means the same as a missing one, and the unknown member "extra" is ignored.
  range = ReadRange::from_json(json::parse(R"({"offset":5,"length":null,"extra":1})"));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->offset, 5u);
  EXPECT_FALSE(range->length);
  // The second element is the largest 64-bit unsigned value, so a reader that went through a
  // signed or floating type would fail here.
  range = ReadRange::from_json(json::parse(R"([3, 18446744073709551615])"));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->length, 18446744073709551615ull);

  // Positions follow offset, old length, new bytes, digest. "ab" is far too short for a SHA-256
  // digest and is still accepted, so reading the record does not check its form.
  auto write = WriteRange::from_json(json::parse(R"([1, 2, "QQ==", "ab"])"));
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->old_length, 2u);
  EXPECT_EQ(write->if_match_sha256, "ab");

  auto opts = ListOpts::from_json(json::object());
  ASSERT_TRUE(opts.has_value());
  EXPECT_FALSE(opts->recursive);
  EXPECT_FALSE(opts->glob);
  opts = ListOpts::from_json(json::parse(R"([true, "*.md"])"));
  ASSERT_TRUE(opts.has_value());
  EXPECT_TRUE(opts->recursive);
  EXPECT_EQ(opts->glob, "*.md");

  auto meta = PairingMetadata::from_json(json::parse(R"({"root_path":"/a","root_fingerprint":"f","pairing_id":"p"})"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->root_path, "/a");
}

TEST(FsRecords, RefusedArguments) {
  struct Case {
    std::string_view record;
    std::string_view in;
    std::string_view want;
  };
  // Null is refused for offset, recursive and the record itself, while length above accepts it.
  // Arrays must have the exact number of elements, with different wording for too many and too
  // few; objects name the first missing member instead.
  const Case cases[] = {
      {"read", R"({"offset":-1})", "invalid value: integer `-1`, expected u64"},
      {"read", R"({"offset":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"read", R"({"offset":null})", "invalid type: null, expected u64"},
      {"read", R"("x")", "invalid type: string \"x\", expected struct ReadRange"},
      {"read", R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      // An array gives every field: a short one is refused even where the object form may
      // leave the member out.
      {"read", R"([5])", "invalid length 1, expected struct ReadRange with 2 elements"},
      {"read", R"([])", "invalid length 0, expected struct ReadRange with 2 elements"},
      {"list", R"([true])", "invalid length 1, expected struct ListOpts with 2 elements"},
      {"write", R"({"offset":0,"old_length":0,"new_bytes_b64":""})", "missing field `if_match_sha256`"},
      {"write", R"([0,0])", "invalid length 2, expected struct WriteRange with 4 elements"},
      {"list", R"({"recursive":null})", "invalid type: null, expected a boolean"},
      {"list", R"({"recursive":1})", "invalid type: integer `1`, expected a boolean"},
      {"list", R"({"glob":5})", "invalid type: integer `5`, expected a string"},
      {"list", R"(null)", "invalid type: null, expected struct ListOpts"},
      {"meta", R"({"root_path":"/a","root_fingerprint":"f"})", "missing field `pairing_id`"},
  };
  for (const auto& c : cases) {
    json value = json::parse(c.in);
    // Stays empty if a row's record name matches none of the branches, so a mistyped row fails the
    // comparison. A row that is wrongly accepted has no error to read, so rows must hold refused
    // input only.
    std::string got;
    if (c.record == "read") got = ReadRange::from_json(value).error();
    if (c.record == "write") got = WriteRange::from_json(value).error();
    if (c.record == "list") got = ListOpts::from_json(value).error();
    if (c.record == "meta") got = PairingMetadata::from_json(value).error();
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(FsRecords, ResultsKeepTheirMemberOrder) {
  // ordered_json keeps insertion order, where plain json would sort the keys. Absent options are
  // written as null rather than left out, and the time prints as 0.0 because it is a double.
  nlohmann::ordered_json stat = FsStat{false, std::nullopt, 0, 0, std::nullopt, ConfinementProof{"fp"}};
  EXPECT_EQ(stat.dump(),
            R"({"exists":false,"kind":null,"size":0,"mtime_ms":0.0,"sha256":null,)"
            R"("confinement":{"checked":true,"root_fingerprint":"fp","resolved_within_root":true}})");
  nlohmann::ordered_json read = FsReadResult{"h", 3, "YWJj", true, ConfinementProof{"fp"}};
  EXPECT_EQ(read.dump(),
            R"({"sha256":"h","total_size":3,"bytes_base64":"YWJj","eof":true,)"
            R"("confinement":{"checked":true,"root_fingerprint":"fp","resolved_within_root":true}})");
  nlohmann::ordered_json list = FsListResult{{FsEntry{"a/b", FsKind::Dir, 4096, 1.5}}, ConfinementProof{"fp"}};
  EXPECT_EQ(list["entries"].dump(), R"([{"rel_path":"a/b","kind":"dir","size":4096,"mtime_ms":1.5}])");
  nlohmann::ordered_json bound = BindResult{"fp", "pid"};
  EXPECT_EQ(bound.dump(), R"({"root_fingerprint":"fp","pairing_id":"pid"})");
  nlohmann::ordered_json written = FsWriteResult{"h", 7, ConfinementProof{"fp"}};
  // The first 32 characters end with the quote that opens the next member, so this checks the
  // order of the first two and that another follows.
  EXPECT_EQ(written.dump().substr(0, 32), R"({"new_sha256":"h","new_size":7,")");
}

}  // namespace
}  // namespace kelpforge_app_lib::fs::commands
