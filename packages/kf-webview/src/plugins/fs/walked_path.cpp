#include "plugins/fs/walked_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>

#include "kf_core/util/dir_stream.hpp"
#include "kf_core/util/dir_walk.hpp"

namespace kf_webview::plugins::fs {
namespace {

namespace util = kf_core::util;

// Deeper trees than this are not removed (a folder nesting without end cannot exhaust the stack).
constexpr int kMaxRemoveDepth = 256;

std::expected<UniqueFd, int> open_root() {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

int remove_tree(int dir_fd, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
  if (depth >= kMaxRemoveDepth) return ELOOP;
  auto sub = util::open_dir_at(dir_fd, name);
  if (!sub) return sub.error();
  {
    auto dir = util::DirStream::open(std::move(*sub));
    if (!dir) return dir.error();
    std::vector<std::string> names;
    for (;;) {
      auto entry = dir->next();
      if (!entry) return entry.error();
      if (!*entry) break;
      names.emplace_back(**entry);
    }
    for (const auto& child : names) {
      if (const int err = remove_tree(dir->fd(), child, depth + 1); err != 0 && err != ENOENT) return err;
    }
  }
  return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

std::expected<ParentDir, int> open_parent(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(EINVAL);
  auto root = open_root();
  if (!root) return std::unexpected(root.error());
  const auto components = path_components(path);
  if (components.empty()) return ParentDir{std::move(*root), {}};
  auto parent = util::open_dir_chain(root->get(), std::span(components).first(components.size() - 1));
  if (!parent) return std::unexpected(parent.error());
  return ParentDir{std::move(*parent), components.back()};
}

std::expected<struct stat, int> entry_stat(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(EINVAL);
  auto root = open_root();
  if (!root) return std::unexpected(root.error());
  return util::stat_no_follow(root->get(), path_components(path));
}

std::expected<UniqueFd, int> open_dir(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(EINVAL);
  auto root = open_root();
  if (!root) return std::unexpected(root.error());
  return util::open_dir_chain(root->get(), path_components(path));
}

std::expected<UniqueFd, int> make_dirs(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(EINVAL);
  auto root = open_root();
  if (!root) return std::unexpected(root.error());
  return util::make_dir_chain(root->get(), path_components(path));
}

int remove_tree_at(int dir_fd, const std::string& name) { return remove_tree(dir_fd, name, 0); }

}  // namespace kf_webview::plugins::fs
