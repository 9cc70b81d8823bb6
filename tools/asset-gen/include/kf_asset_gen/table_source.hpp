#pragma once
// The C++ source of an asset table: the compressed entries in slot order as constant data and
// one function that returns the table.

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kf_asset_gen/perfect_hash_builder.hpp"

namespace kf_asset_gen {

struct StoredEntry {
  std::string path;                   // "/index.html"
  std::vector<std::uint8_t> data;     // one Brotli stream
};

// True for a qualified C++ function name such as "kf_assets::embedded_asset_table".
[[nodiscard]] bool is_qualified_function_name(std::string_view name);

// Writes the translation unit defining `const kf_assets::AssetTable& <function_name>()`.
// entries_in_slot_order[s] is the entry of slot s of the index.
void write_table_source(std::ostream& out, std::string_view function_name, const PerfectHashIndex& index,
                        std::span<const StoredEntry> entries_in_slot_order);

}  // namespace kf_asset_gen
