#pragma once
// The steps through which listing and describing reach the disk, replaceable so that the
// system refusing a folder or a file can be shown without relying on permissions.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "fs/commands.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_app_lib::fs::commands {

struct ReadSyscalls {
  // Opens the directory reached by the components below dir_fd, or the errno of the failure.
  std::function<std::expected<kf_core::util::UniqueFd, int>(int dir_fd, std::span<const std::string> components)>
      open_dir;
  // The digest of a regular file.
  std::function<std::expected<FileDigest, FsError>(const ResolvedPath& target)> hash_file;

  // The real ones.
  static ReadSyscalls system();
};

// fs_list and fs_stat with the given steps.
std::expected<FsListResult, FsError> fs_list(const PairedRootState& state, std::string_view rel_path,
                                             const ListOpts& opts, const ReadSyscalls& sys);
std::expected<FsStat, FsError> fs_stat(const PairedRootState& state, std::string_view rel_path,
                                       const ReadSyscalls& sys);

}  // namespace kelpforge_app_lib::fs::commands
