// Tables that went through the whole pipeline: the generator wrote C++ source from a folder,
// the compiler built it, and the lookup reads it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kf_assets/asset_table.hpp"

namespace kf_asset_gen_fixtures {
// These are defined in the generated sources, so namespace and names here must match the function
// names given to the generator, or the link fails.
const kf_assets::AssetTable& empty_table();
const kf_assets::AssetTable& one_table();
const kf_assets::AssetTable& two_table();
const kf_assets::AssetTable& names_table();
}  // namespace kf_asset_gen_fixtures

namespace {

namespace fs = std::filesystem;

// Every file of the folder is found under its path with its bytes, and nothing else is there.
void expect_table_matches_folder(const kf_assets::AssetTable& table, const fs::path& dir) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Folders have no entry in the table; only regular files are compared.
    if (!entry.is_regular_file()) continue;
    // Rebuilds the lookup path as the listing does: a leading slash, then the path relative to the
    // folder.
    const std::string path = "/" + entry.path().lexically_relative(dir).generic_string();
    on_disk.insert(path);
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto found = table.get(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(*found, content) << path;
  }
  std::set<std::string> in_table;
  // The loop above catches files missing from the table; comparing the two sets also catches table
  // entries that have no file.
  for (const auto& e : table.entries()) in_table.insert(std::string(e.path));
  EXPECT_EQ(in_table, on_disk);
}

TEST(GeneratedTable, EmptyFolder) {
  const auto& table = kf_asset_gen_fixtures::empty_table();
  EXPECT_TRUE(table.entries().empty());
  EXPECT_TRUE(table.displacements().empty());
  // With no entries there is no slot to compute, so both an ordinary path and the empty one must
  // give nullopt.
  EXPECT_EQ(table.get("/index.html"), std::nullopt);
  EXPECT_EQ(table.get(""), std::nullopt);
}

TEST(GeneratedTable, OneFile) {
  expect_table_matches_folder(kf_asset_gen_fixtures::one_table(), fs::path(KF_TEST_DATA_DIR) / "one");
  // The comparison with the folder would also pass if both were empty, so the count is checked
  // separately.
  EXPECT_EQ(kf_asset_gen_fixtures::one_table().entries().size(), 1u);
}

TEST(GeneratedTable, TwoFilesOneOfThemADotfile) {
  expect_table_matches_folder(kf_asset_gen_fixtures::two_table(), fs::path(KF_TEST_DATA_DIR) / "two");
  // Names the dotfile outright, so the test fails if it vanishes from the folder and the table
  // alike.
  EXPECT_TRUE(kf_asset_gen_fixtures::two_table().get("/.hidden").has_value());
}

// Quotes, backslashes, question marks and non-ASCII bytes can change meaning inside a C++ literal,
// so these names show whether the generator's escaping survives the compiler.
TEST(GeneratedTable, NamesAndBytesThatNeedEscapingInSource) {
  const auto& table = kf_asset_gen_fixtures::names_table();
  expect_table_matches_folder(table, fs::path(KF_TEST_DATA_DIR) / "names");
  // The literal is split after \xAF and \xB8 because a hex escape takes every hex digit that
  // follows: the c and d of the name would otherwise become part of it.
  for (std::string_view path : {"/quote\"mark.txt", "/back\\slash.txt", "/sp ace.css", "/\xC3\xBCn\xC3\xAF"
                                                                                          "c\xC3\xB8"
                                                                                          "d\xC3\xA9.js",
                                "/dollar$hash#.txt", "/tri?graph.txt", "/bin.dat", "/empty.txt",
                                "/.well-known/x.json", "/a/b/c/deep.js"}) {
    EXPECT_NE(table.find(path), nullptr) << path;
  }
}

}  // namespace
