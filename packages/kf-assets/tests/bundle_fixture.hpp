#pragma once
// Asset tables for tests, built by the bundle generator from files written into a temporary
// directory.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "kf_asset_gen/bundle.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_assets_test {

struct BuiltTable {
  kf_test::TempDir dir{"kf-assets"};
  kf_asset_gen::Bundle bundle;
  std::unique_ptr<kf_asset_gen::Bundle::View> view;

  const kf_assets::AssetTable& table() const { return view->table; }

  // Replaces the stored stream of one entry (to make it undecodable).
  void replace_stored(std::string_view path, std::span<const std::uint8_t> data) {
    for (auto& entry : view->entries) {
      if (entry.path == path) entry.data = data;
    }
  }
};

// files: relative path → content.
inline std::unique_ptr<BuiltTable> build_table(const std::map<std::string, std::string>& files) {
  auto built = std::make_unique<BuiltTable>();
  for (const auto& [path, content] : files) built->dir.write(path, content);
  auto bundle = kf_asset_gen::build_bundle(built->dir.path(), {.quality = 5, .window = 18}, 2);
  if (!bundle) {
    ADD_FAILURE() << bundle.error().message();
    return nullptr;
  }
  built->bundle = std::move(*bundle);
  built->view = built->bundle.view();
  return built;
}

}  // namespace kf_assets_test
