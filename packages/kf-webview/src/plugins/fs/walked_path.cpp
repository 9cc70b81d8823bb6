#include "plugins/fs/walked_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>

#include "kf_core/util/dir_stream.hpp"
#include "kf_core/util/dir_walk.hpp"

namespace kf_webview::plugins::fs {
namespace {

namespace util = kf_core::util;
namespace stdfs = std::filesystem;

// Links followed in one walk before it counts as a loop, as the kernel's own limit.
constexpr int kMaxLinks = 40;

std::expected<UniqueFd, int> open_root() {
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// The non-empty pieces of a text between slashes.
std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    const auto slash = text.find('/', i);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::expected<std::string, int> read_link_at(int dir_fd, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= PATH_MAX) return std::unexpected(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

// The folder at a canonical path, reached again from the root without following a link.
std::expected<UniqueFd, int> open_canonical_dir(int root_fd, const stdfs::path& path) {
  return util::open_dir_chain(root_fd, split_components(path.native()));
}

// The place of a folder that the walk itself ended in (through "." or ".." last): its
// parent and its name, as for every other place.
std::expected<Place, int> place_of_dir(int root_fd, const stdfs::path& path) {
  if (!path.has_relative_path()) {
    auto root = util::reopen_dir(root_fd);
    if (!root) return std::unexpected(root.error());
    return Place{std::move(*root), "/", {}, 0};
  }
  auto parent = open_canonical_dir(root_fd, path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  return Place{std::move(*parent), path.parent_path(), {path.filename().native()}, 0};
}

// A folder on the way down of a removal: its name in the folder above, its identity, and the
// names in it still to remove. The deepest kHeldFolders keep their folder open; above them the
// way back up goes through "..", which must lead to the folder that was come down from.
struct RemovalFrame {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  UniqueFd dir;  // held open near the top; deeper down only the deepest folder is open
  std::vector<std::string> pending;
};

// Folders held open at once by a removal; a deeper tree costs no more descriptors than this.
constexpr std::size_t kHeldFolders = 64;

// The folder `name` in `dir_fd` as a frame, with the names it holds.
std::expected<RemovalFrame, int> enter_folder(int dir_fd, const std::string& name) {
  auto sub = util::open_dir_at(dir_fd, name);
  if (!sub) return std::unexpected(sub.error());
  struct stat st {};
  if (::fstat(sub->get(), &st) != 0) return std::unexpected(errno);
  auto again = util::reopen_dir(sub->get());
  if (!again) return std::unexpected(again.error());
  auto stream = util::DirStream::open(std::move(*again));
  if (!stream) return std::unexpected(stream.error());
  RemovalFrame frame{name, st.st_dev, st.st_ino, std::move(*sub), {}};
  for (;;) {
    auto entry = stream->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) break;
    frame.pending.emplace_back(**entry);
  }
  return frame;
}

// The folder above `below`, which must be the one the frame `above` describes: a folder moved
// elsewhere meanwhile ends the removal, with the tree not emptied (ENOTEMPTY), rather than
// lead it anywhere else.
std::expected<UniqueFd, int> folder_above(int below, const RemovalFrame& above) {
  auto up = util::open_dir_at(below, "..");
  if (!up) return std::unexpected(up.error());
  struct stat st {};
  if (::fstat(up->get(), &st) != 0) return std::unexpected(errno);
  if (st.st_dev != above.dev || st.st_ino != above.ino) return std::unexpected(ENOTEMPTY);
  return up;
}

// Removes `name` in `dir_fd` and everything below it, depth first, without recursion: a tree of
// any depth is removed with a bounded stack and a bounded number of open folders.
int remove_tree(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;

  std::vector<RemovalFrame> frames;
  auto top = enter_folder(dir_fd, name);
  if (!top) return top.error();
  frames.push_back(std::move(*top));
  UniqueFd current;  // the deepest folder when it is no longer held by its frame
  auto current_fd = [&] { return frames.back().dir ? frames.back().dir.get() : current.get(); };

  while (!frames.empty()) {
    RemovalFrame& frame = frames.back();
    if (!frame.pending.empty()) {
      const std::string child = std::move(frame.pending.back());
      frame.pending.pop_back();
      const int here = current_fd();
      if (::fstatat(here, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return errno;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(here, child.c_str(), 0) != 0 && errno != ENOENT) return errno;
        continue;
      }
      auto below = enter_folder(here, child);
      if (!below) {
        if (below.error() == ENOENT) continue;
        return below.error();
      }
      // Past the held depth a folder is held only while it is the deepest: the way back is "..".
      if (frames.size() >= kHeldFolders) current = std::move(below->dir);
      frames.push_back(std::move(*below));
      continue;
    }

    // Everything in the folder is gone: remove the folder itself from the one above.
    if (frames.size() == 1) {
      frames.clear();
      current.reset();
      return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
    }
    const RemovalFrame& above = frames[frames.size() - 2];
    UniqueFd up;
    if (!above.dir) {
      auto reached = folder_above(current_fd(), above);
      if (!reached) return reached.error();
      up = std::move(*reached);
    }
    const std::string gone = std::move(frame.name);
    frames.pop_back();
    if (up) current = std::move(up);
    if (::unlinkat(current_fd(), gone.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  }
  return 0;
}

}  // namespace

stdfs::path Place::path() const {
  stdfs::path out = dir_path;
  for (const auto& part : rest) out /= part;
  return out;
}

std::expected<int, int> Place::holder() const {
  if (rest.empty()) return std::unexpected(EBUSY);
  if (rest.size() > 1) return std::unexpected(missing);
  return dir.get();
}

std::expected<WalkedPath, int> walk_path(const stdfs::path& path) {
  if (!path.is_absolute()) return std::unexpected(EINVAL);
  auto root = open_root();
  if (!root) return std::unexpected(root.error());
  auto dir = util::reopen_dir(root->get());
  if (!dir) return std::unexpected(dir.error());
  stdfs::path dir_path = "/";

  // The path's own components sit at the back of the queue, behind those of the links being
  // followed; `own` counts them.
  std::deque<std::string> todo;
  for (auto& part : split_components(path.native())) todo.push_back(std::move(part));
  std::size_t own = todo.size();
  if (todo.empty()) return WalkedPath{Place{std::move(*dir), "/", {}, 0}, std::nullopt};

  std::optional<Place> entry;  // set once the entry turned out to be a link
  int hops = 0;
  while (!todo.empty()) {
    const bool is_own = todo.size() == own;
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (is_own) --own;

    // "." and ".." come only from link targets; the path is canonical so far, so ".." is its parent.
    if (name == ".") continue;
    if (name == "..") {
      dir_path = dir_path.parent_path();
      dir = open_canonical_dir(root->get(), dir_path);
      if (!dir) return std::unexpected(dir.error());
      continue;
    }

    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      // Missing is fine where the path itself names what is missing, never inside a link's target.
      if (err != ENOENT || !is_own) return std::unexpected(err);
      std::vector<std::string> rest{std::move(name)};
      rest.insert(rest.end(), todo.begin(), todo.end());
      return WalkedPath{Place{std::move(*dir), dir_path, std::move(rest), ENOENT}, std::nullopt};
    }

    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinks) return std::unexpected(ELOOP);
      auto target = read_link_at(dir->get(), name);
      if (!target) return std::unexpected(target.error());
      if (is_own && own == 0) {
        // The entry itself is a link: it stays as it is, and the walk goes on to where it leads.
        auto again = util::reopen_dir(dir->get());
        if (!again) return std::unexpected(again.error());
        entry = Place{std::move(*dir), dir_path, {name}, 0};
        dir = std::move(again);
      }
      if (!target->empty() && target->front() == '/') {
        dir = util::reopen_dir(root->get());
        if (!dir) return std::unexpected(dir.error());
        dir_path = "/";
      }
      auto parts = split_components(*target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }

    if (todo.empty()) {
      Place reached{std::move(*dir), dir_path, {std::move(name)}, 0};
      if (entry) return WalkedPath{std::move(*entry), std::move(reached)};
      return WalkedPath{std::move(reached), std::nullopt};
    }

    if (!S_ISDIR(st.st_mode)) {
      // Nothing lies below something that is no folder; the path itself may say so, a link may not.
      if (todo.size() != own) return std::unexpected(ENOTDIR);
      std::vector<std::string> rest{std::move(name)};
      rest.insert(rest.end(), todo.begin(), todo.end());
      return WalkedPath{Place{std::move(*dir), dir_path, std::move(rest), ENOTDIR}, std::nullopt};
    }

    auto sub = util::open_dir_at(dir->get(), name);
    if (!sub) {
      // It changed since it was looked at (a folder swapped for a link): look again, within
      // the same budget as the links, so that a swap without end still ends the walk.
      if (++hops > kMaxLinks) return std::unexpected(sub.error());
      todo.push_front(std::move(name));
      if (is_own) ++own;
      continue;
    }
    dir = std::move(sub);
    dir_path /= name;
  }

  // The walk ended in a folder reached through "." or ".." at the end of a link's target.
  auto reached = place_of_dir(root->get(), dir_path);
  if (!reached) return std::unexpected(reached.error());
  if (entry) return WalkedPath{std::move(*entry), std::move(*reached)};
  return WalkedPath{std::move(*reached), std::nullopt};
}

std::expected<struct stat, int> stat_place(const Place& place) {
  struct stat st {};
  if (place.rest.empty()) {
    if (::fstat(place.dir.get(), &st) != 0) return std::unexpected(errno);
    return st;
  }
  auto dir = place.holder();
  if (!dir) return std::unexpected(dir.error());
  if (::fstatat(*dir, place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return st;
}

std::expected<UniqueFd, int> open_place_dir(const Place& place) {
  if (place.rest.empty()) return util::reopen_dir(place.dir.get());
  auto dir = place.holder();
  if (!dir) return std::unexpected(dir.error());
  return util::open_dir_at(*dir, place.name());
}

std::expected<UniqueFd, int> make_place_dirs(const Place& place) {
  return util::make_dir_chain(place.dir.get(), place.rest);
}

int remove_tree_at(int dir_fd, const std::string& name) { return remove_tree(dir_fd, name); }

}  // namespace kf_webview::plugins::fs
