/*
 * Walks and creates directory paths one component at a time, each opened relative to the
 * descriptor of the one before. A symlink in the chain makes the walk fail instead of being
 * followed.
 */
#include "kf_core/util/dir_walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kf_core::util {
namespace {

// O_NOFOLLOW covers only the last part of a path, so each component has to be a single name
// without slashes.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::expected<UniqueFd, int> open_dir_at(int dir_fd, const std::string& name) {
  int fd = ::openat(dir_fd, name.c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// Unlike dup, this gives an open directory with its own read position.
std::expected<UniqueFd, int> reopen_dir(int dir_fd) { return open_dir_at(dir_fd, "."); }

std::expected<UniqueFd, int> open_dir_chain(int dir_fd, std::span<const std::string> components) {
  auto current = reopen_dir(dir_fd);
  for (const auto& name : components) {
    if (!current) break;
    current = open_dir_at(current->get(), name);
  }
  return current;
}

std::expected<UniqueFd, int> make_dir_chain(int dir_fd, std::span<const std::string> components) {
  auto current = reopen_dir(dir_fd);
  for (const auto& name : components) {
    if (!current) break;
    // EEXIST also covers a file or symlink of that name; the open that follows refuses those.
    if (::mkdirat(current->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    current = open_dir_at(current->get(), name);
  }
  return current;
}

std::expected<struct stat, int> stat_no_follow(int dir_fd, std::span<const std::string> components) {
  struct stat st {};
  if (components.empty()) {
    if (::fstat(dir_fd, &st) != 0) return std::unexpected(errno);
    return st;
  }
  // Only the parents must be directories; the last component may be anything, and a symlink there
  // is reported itself.
  auto parent = open_dir_chain(dir_fd, components.first(components.size() - 1));
  if (!parent) return std::unexpected(parent.error());
  if (::fstatat(parent->get(), components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno);
  return st;
}

}  // namespace kf_core::util
