#pragma once
// The table that the build embeds from KELPFORGE_DIST_DIR (library target kelpforge_embedded_assets).

#include "kf_assets/asset_table.hpp"

namespace kf_assets {

const AssetTable& embedded_asset_table();

}  // namespace kf_assets
