#pragma once
// Reaching a path that the scope check has resolved to its canonical form: the walk starts
// at the file-system root and opens one component at a time through directory descriptors,
// never following a link (kf_core::util's descriptor walk, the one the workspace file
// commands use). A folder swapped for a link between the check and the operation makes the
// operation fail (ELOOP or ENOTDIR) instead of leading out of the scope. Errors are errno values.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kf_core/util/unique_fd.hpp"

namespace kf_webview::plugins::fs {

using kf_core::util::UniqueFd;

// The components of an absolute path below "/", as the system's bytes.
std::vector<std::string> path_components(const std::filesystem::path& path);

// The open folder that holds the path's last component, and that component's name; for "/"
// itself the root folder and an empty name.
struct ParentDir {
  UniqueFd dir;
  std::string name;
};
std::expected<ParentDir, int> open_parent(const std::filesystem::path& path);

// Metadata of the path's last component, not following it.
std::expected<struct stat, int> entry_stat(const std::filesystem::path& path);

// The folder at the path, opened for reading.
std::expected<UniqueFd, int> open_dir(const std::filesystem::path& path);

// The folder at the path, each missing folder on the way created (0777 before the umask).
std::expected<UniqueFd, int> make_dirs(const std::filesystem::path& path);

// Removes `name` in `dir_fd` and, when it is a folder, everything below it; links are removed,
// never followed. 0 or an errno value.
int remove_tree_at(int dir_fd, const std::string& name);

}  // namespace kf_webview::plugins::fs
