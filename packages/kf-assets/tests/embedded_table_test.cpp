// The page the application embeds: every file of the bundle directory is in the table and
// decodes to the file's bytes.

#include "kf_assets/embedded.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kf_assets/asset_protocol.hpp"

namespace kf_assets {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssetTable, HoldsEveryFileOfTheBundleDirectory) {
  const fs::path dir = KF_EMBEDDED_DIST_DIR;
  const AssetTable& table = embedded_asset_table();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + entry.path().lexically_relative(dir).generic_string();
    on_disk.insert(path);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(table.get(path), content) << path;
  }
  std::set<std::string> in_table;
  for (const AssetEntry& e : table.entries()) in_table.insert(std::string(e.path));
  EXPECT_EQ(in_table, on_disk);
}

TEST(EmbeddedAssetTable, ServesTheEntryDocumentWithThePolicy) {
  const AssetResponse r = serve_asset(embedded_asset_table(), "/", "default-src 'self'");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at(0), (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
  EXPECT_EQ(r.headers.at(1),
            (std::pair<std::string, std::string>{"Content-Security-Policy", "default-src 'self'"}));
}

}  // namespace
}  // namespace kf_assets
