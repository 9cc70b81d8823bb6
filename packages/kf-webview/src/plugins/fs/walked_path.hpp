#pragma once
// Reaching a path from the file-system root in one walk through directory descriptors (the
// walk of kf_core::util's dir_walk, which the workspace file commands use too): each
// component is opened relative to the folder before it and never through a link; a link met
// on the way is read (readlinkat) and its target walked in its place, as realpath(3) would.
// The walk yields the canonical forms of the path and holds open the folders where it ended,
// so the scope check reads the forms this walk found and the command then acts on what it
// reached, relative to those folders. A folder swapped for a link after the walk changes
// neither. Errors are errno values.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/util/unique_fd.hpp"
#include "kf_webview/plugins/fs/path_scope.hpp"

namespace kf_webview::plugins::fs {

using kf_core::util::UniqueFd;

// Where a walk ended: the deepest folder on the way that exists, held open, and the
// components below it, none of which exists, the entry's name last. With one component left
// that name is the entry in the folder (whether or not it exists); with none the place is the
// folder itself, which only happens for "/".
struct Place {
  UniqueFd dir;
  std::filesystem::path dir_path;  // the folder's canonical form, as the walk found it
  std::vector<std::string> rest;
  int missing = 0;  // with more than one component left: why the first could not be entered

  // The place's canonical form: dir_path with rest appended.
  std::filesystem::path path() const;
  // The open folder that holds the entry; the errno why there is none (EBUSY for "/").
  std::expected<int, int> holder() const;
  // The entry's name in holder().
  const std::string& name() const { return rest.back(); }
};

// A path as one walk reached it: the entry its last component names, and, when that entry is
// a link, where the link leads.
struct WalkedPath {
  Place entry;
  std::optional<Place> beyond_link;

  // Where an operation that follows links acts.
  const Place& target() const { return beyond_link ? *beyond_link : entry; }
};

// Walks an absolute path. Fails for a dangling or looping link on the way, for a link whose
// target runs below something that is no folder, and when a folder cannot be read. A
// missing part that the path names itself is no failure: it stays in the place's rest.
std::expected<WalkedPath, int> walk_path(const std::filesystem::path& path);

// The scope decision on one walk: the path must pass the lexical check, the walk must
// succeed, and the path as given, the entry and the link's target must each lie inside an
// allow entry and none of them inside a deny entry. Hands over the walk.
std::expected<WalkedPath, PathRefusal> walk_in_scope(std::string_view path, const std::vector<PathEntry>& allow,
                                                     const std::vector<PathEntry>& deny);

// Metadata of the place's entry, not following it (of the folder itself for "/").
std::expected<struct stat, int> stat_place(const Place& place);

// The place as a folder, opened for reading.
std::expected<UniqueFd, int> open_place_dir(const Place& place);

// The place as a folder, each missing folder on the way created (0777 before the umask).
std::expected<UniqueFd, int> make_place_dirs(const Place& place);

// Removes `name` in `dir_fd` and, when it is a folder, everything below it; links are removed,
// never followed. 0 or an errno value.
int remove_tree_at(int dir_fd, const std::string& name);

}  // namespace kf_webview::plugins::fs
