#pragma once
// A bundle directory turned into the data of an asset table: every file compressed, the
// perfect-hash index chosen, the entries put into slot order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "kf_asset_gen/brotli_compress.hpp"
#include "kf_asset_gen/bundle_files.hpp"
#include "kf_asset_gen/gen_error.hpp"
#include "kf_asset_gen/perfect_hash_builder.hpp"
#include "kf_asset_gen/table_source.hpp"
#include "kf_assets/asset_table.hpp"

namespace kf_asset_gen {

struct Bundle {
  PerfectHashIndex index;
  std::vector<StoredEntry> entries;               // in slot order
  std::vector<std::filesystem::path> inputs;      // every file and directory read
  std::uint64_t decoded_bytes = 0;

  // A table over this bundle's own storage, valid while the bundle lives unchanged.
  struct View {
    std::vector<kf_assets::AssetEntry> entries;
    kf_assets::AssetTable table;
  };
  std::unique_ptr<View> view() const;
};

// threads: how many files are compressed at once (at least one); read fetches each file's bytes.
std::expected<Bundle, GenError> build_bundle(const std::filesystem::path& dir, const CompressionSettings& settings,
                                             unsigned threads, const FileBytesReader& read = read_from_disk);

}  // namespace kf_asset_gen
