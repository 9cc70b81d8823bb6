#pragma once
// Walking a directory tree through directory descriptors: every path is walked from an open
// directory one component at a time, each component opened relative to its parent's
// descriptor, and no component is followed when it is a symbolic link. The components come
// from a path that was resolved to its canonical form before (every link in it resolved), so
// a link met on the way was put there since: the walk fails with ELOOP or ENOTDIR instead of
// leaving the tree. Errors are errno values.

#include <sys/stat.h>

#include <expected>
#include <span>
#include <string>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::util {

// The directory `name` in `dir_fd`, opened for reading, never through a link.
std::expected<UniqueFd, int> open_dir_at(int dir_fd, const std::string& name);

// A new open description of the same directory: a duplicated descriptor would share its
// reading position with the original.
std::expected<UniqueFd, int> reopen_dir(int dir_fd);

// The directory reached from `dir_fd` through `components` (`dir_fd` opened afresh for none).
std::expected<UniqueFd, int> open_dir_chain(int dir_fd, std::span<const std::string> components);

// Like open_dir_chain, creating each missing directory (0777 before the umask).
std::expected<UniqueFd, int> make_dir_chain(int dir_fd, std::span<const std::string> components);

// Metadata of the last component, not following it (of `dir_fd` itself for none).
std::expected<struct stat, int> stat_no_follow(int dir_fd, std::span<const std::string> components);

}  // namespace kf_core::util
