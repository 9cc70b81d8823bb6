#pragma once
// The files of a bundle directory under the paths the asset table gives them.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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

// How a file's bytes are fetched: its whole content, or nothing when the system refuses it.
// The product reads from disk (read_from_disk); tests pass a refusing reader to reach the
// unreadable-file path without relying on permissions.
using FileBytesReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

[[nodiscard]] std::optional<std::string> read_from_disk(const std::filesystem::path& file);

// The bytes of a file, or kUnreadableFile naming it.
std::expected<std::string, GenError> read_file(const std::filesystem::path& file,
                                               const FileBytesReader& read = read_from_disk);

}  // namespace kf_asset_gen
