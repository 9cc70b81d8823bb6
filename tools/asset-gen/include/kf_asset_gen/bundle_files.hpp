#pragma once
// The files of a bundle directory under the paths the asset table gives them.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kf_asset_gen/gen_error.hpp"

namespace kf_asset_gen {

struct BundleFile {
  std::string path;               // "/" + path relative to the directory, "/" as separator
  std::filesystem::path file;     // where to read it
};

// Every regular file below dir, names beginning with "." included, sorted by path. A symbolic
// link to a regular file counts as that file when its target lies inside dir, and is refused
// (kLinkLeavesBundle, naming the link) when it does not; linked directories are not entered. Every
// directory visited is listed in `directories` (for build dependency tracking).
struct BundleListing {
  std::vector<BundleFile> files;
  std::vector<std::filesystem::path> directories;
};

std::expected<BundleListing, GenError> list_bundle_files(const std::filesystem::path& dir);

// The bytes of a file.
std::expected<std::string, GenError> read_file(const std::filesystem::path& file);

}  // namespace kf_asset_gen
