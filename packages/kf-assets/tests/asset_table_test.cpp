/*
 * Checks the table without the request handling above it: exact lookup, decoding, and the order of
 * policy hashes. Bundles come from build_table, and tests of bad data swap one stored stream while
 * the index stays as built. The policy test needs no entries and constructs its table directly.
 */
#include "kf_assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_fixture.hpp"
#include "kf_assets/perfect_hash.hpp"

namespace kf_assets {
namespace {

using kf_assets_test::build_table;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Makes a valid stream that tests can then damage. The size variable goes in as the capacity of
// the buffer and comes back as the number of bytes written, so the buffer is cut to it afterwards.
std::vector<std::uint8_t> compress(std::string_view s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 18, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Also covers the empty path, which must not reach the modulo by a zero entry count.
TEST(AssetTable, AnEmptyTableHoldsNothing) {
  const AssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.get("/index.html"), std::nullopt);
  EXPECT_EQ(empty.get(""), std::nullopt);
  EXPECT_TRUE(empty.policy_hashes("/index.html").empty());
}

TEST(AssetTable, FindsEveryPathAndDecodesItsContent) {
  const auto built = build_table({{"index.html", "<!doctype html>"},
                                  {"assets/a.js", "export const a = 1;\n"},
                                  {".gitkeep", ""},
                                  {"big.txt", std::string(100000, 'x') + "end"}});
  ASSERT_TRUE(built);
  const AssetTable& table = built->table();
  ASSERT_EQ(table.entries().size(), 4u);
  EXPECT_EQ(table.get("/index.html"), bytes("<!doctype html>"));
  EXPECT_EQ(table.get("/assets/a.js"), bytes("export const a = 1;\n"));
  EXPECT_EQ(table.get("/.gitkeep"), bytes(""));
  EXPECT_EQ(table.get("/big.txt"), bytes(std::string(100000, 'x') + "end"));
  // Exact bytes only: no leading-slash, case or trailing-slash forgiveness in the table itself.
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte, so the last view has 13 characters and differs from the 12
  // of "/assets/a.js".
  for (std::string_view miss : {"index.html"sv, "/Index.html"sv, "/index.html/"sv, "/assets/a.js\0"sv}) {
    EXPECT_EQ(table.get(miss), std::nullopt) << miss;
  }
}

// Guards the path comparison in find; without it each of these lookups would return some other
// file's entry.
TEST(AssetTable, APathThatHashesToAnOccupiedSlotMissesOnTheComparison) {
  const auto built = build_table({{"index.html", "i"}, {"a.js", "a"}, {"b.css", "b"}});
  ASSERT_TRUE(built);
  const AssetTable& table = built->table();
  // Every slot is occupied, so any absent path lands on some entry and must still miss.
  int checked = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string absent = "/absent-" + std::to_string(i);
    // Repeats the table's own slot computation to show which entry the absent path meets.
    const std::size_t slot = slot_of(hash_path(absent, table.key()), table.displacements(), table.entries().size());
    EXPECT_NE(table.entries()[slot].path, absent);
    EXPECT_EQ(table.find(absent), nullptr) << absent;
    ++checked;
  }
  EXPECT_EQ(checked, 200);
}

// find and get must disagree here: the entry exists, but its content cannot be had. The fallback
// chain in serve_asset relies on get reporting this as a plain miss.
TEST(AssetTable, AnUndecodableStreamCountsAsAMiss) {
  const auto built = build_table({{"index.html", "<!doctype html>"}, {"a.js", "let a = 1;"}});
  ASSERT_TRUE(built);
  const std::vector<std::uint8_t> good = compress("let a = 1;");

  struct Case {
    std::string name;
    std::vector<std::uint8_t> stored;
  };
  // One byte short, so the decoder still asks for input when the stream has run out.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  // A complete stream plus one byte; decoding succeeds, and the left-over input alone causes the
  // rejection.
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const Case cases[] = {
      {"garbage", bytes("this is not brotli at all")},
      {"empty", {}},
      {"truncated", truncated},
      {"trailing bytes", trailing},
  };
  for (const Case& c : cases) {
    built->replace_stored("/a.js", c.stored);
    EXPECT_NE(built->table().find("/a.js"), nullptr) << c.name;
    EXPECT_EQ(built->table().get("/a.js"), std::nullopt) << c.name;
  }
  // Restoring the valid stream shows that the misses came from the data and that no earlier
  // failure is remembered.
  built->replace_stored("/a.js", good);
  EXPECT_EQ(built->table().get("/a.js"), bytes("let a = 1;"));
}

// The numbers must compress poorly, or the stored stream would fit into a single input chunk.
TEST(AssetTable, DecodesAcrossManyInputAndOutputChunks) {
  std::string content;
  // The product is unsigned and wraps modulo 2^32, which is well defined: the first three values
  // are 0, 2654435761 and 1013904226.
  for (int i = 0; i < 50000; ++i) content += std::to_string(i * 2654435761u) + ",";
  const auto built = build_table({{"numbers.txt", content}});
  ASSERT_TRUE(built);
  // More than three chunks of 4096 bytes, so the decoder is refilled at least three times. Slot 0
  // is certain because the table has one entry.
  EXPECT_GT(built->table().entries()[0].data.size(), 4096u * 3);
  EXPECT_EQ(built->table().get("/numbers.txt"), bytes(content));
}

TEST(AssetTable, PolicyHashesAreTheGlobalOnesFollowedByTheFilesOwn) {
  static constexpr std::string_view global[] = {"'sha256-g1'", "'sha256-g2'"};
  static constexpr std::string_view own[] = {"'sha256-own'"};
  const HtmlPolicyHashes per_file[] = {{"/index.html", own}};
  // The key, displacements and entries play no part in policy_hashes, so they can be zero and
  // empty.
  const AssetTable table(0, {}, {}, global, per_file);
  EXPECT_EQ(table.policy_hashes("/index.html"),
            (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'", "'sha256-own'"}));
  // A file without hashes of its own still gets the global ones.
  EXPECT_EQ(table.policy_hashes("/other.html"), (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'"}));
}

}  // namespace
}  // namespace kf_assets
