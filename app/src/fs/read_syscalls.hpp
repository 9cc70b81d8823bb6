#pragma once
// The steps through which listing, describing and reading reach the disk, replaceable so that
// the system refusing a folder or a file, or a file changing while it is read, can be shown
// without relying on permissions or timing.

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
  // One read of an open file: the bytes read (0 at its end), or the errno of the failure.
  std::function<std::expected<std::size_t, int>(int fd, char* buffer, std::size_t size)> read;

  // The real ones.
  static ReadSyscalls system();
};

// file_sha256 reading through `read`.
std::expected<FileDigest, FsError> file_sha256(
    const ResolvedPath& target, const std::function<std::expected<std::size_t, int>(int, char*, std::size_t)>& read);

// fs_list, fs_stat and fs_read_range with the given steps.
std::expected<FsListResult, FsError> fs_list(const PairedRootState& state, std::string_view rel_path,
                                             const ListOpts& opts, const ReadSyscalls& sys);
std::expected<FsStat, FsError> fs_stat(const PairedRootState& state, std::string_view rel_path,
                                       const ReadSyscalls& sys);
std::expected<FsReadResult, FsError> fs_read_range(const PairedRootState& state, std::string_view rel_path,
                                                   const ReadRange& range, const ReadSyscalls& sys);

}  // namespace kelpforge_app_lib::fs::commands
