#pragma once
// Working inside the bound root through directory descriptors (kf_core::util's walk): every
// path is walked from the root's open directory one component at a time, and no component
// is followed when it is a link. The components come from a path that kf_path has already
// resolved to its canonical form, so a link met on the way was put there since, and is refused.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/commands.hpp"
#include "kf_core/util/dir_walk.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_app_lib::fs {
using kf_core::util::UniqueFd;
}  // namespace kelpforge_app_lib::fs

namespace kelpforge_app_lib::fs::tree {

inline constexpr std::size_t kChunkBytes = 65'536;

// Opens the bound root's directory and checks that it is still the directory that was
// bound. A root that is gone answers the canonicalize error of kf_path's probe; one that
// is now a link or another directory answers "root_changed".
std::expected<UniqueFd, error::FsError> open_bound_root(const root::BoundRoot& binding);

// The components of `path` below `root`, compared byte for byte; nullopt when `path`
// does not lie at or below `root`.
[[nodiscard]]
std::optional<std::vector<std::string>> components_below(const std::filesystem::path& path,
                                                         const std::filesystem::path& root);

// The descriptor walk itself, shared with the framework's file-system plug-in.
using kf_core::util::make_dir_chain;
using kf_core::util::open_dir_chain;
using kf_core::util::stat_no_follow;

struct OpenFile {
  UniqueFd fd;
  struct stat st {};
};

// Opens an existing regular file `name` in `dir_fd` for reading without following a link
// and without blocking. nullopt when it does not exist; Io for a link, a directory or
// anything else that is no regular file ("not a regular file") and for other failures.
std::expected<std::optional<OpenFile>, error::FsError> open_regular_at(int dir_fd, const std::string& name);

// The same for a resolved path: nullopt when it or one of its directories is missing.
std::expected<std::optional<OpenFile>, error::FsError> open_regular(const commands::ResolvedPath& target);

// The size the file had when it was opened.
std::uint64_t size_at_open(const OpenFile& file);

// The text of the error for a file that ended before the size it had when it was opened: it
// was cut short while it was read, and what was read up to then was never its whole content.
inline constexpr std::string_view kChangedWhileRead = "file changed while it was read";

// One read, retried when interrupted. Errors are errno values.
std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size);

// One read of an open file: the bytes read (0 at its end), or the errno of the failure.
using ReadFn = std::function<std::expected<std::size_t, int>(int fd, char* buffer, std::size_t size)>;

// Reads an open regular file from its start in chunks of kChunkBytes and hands each to
// `sink`, up to the size that fstat gave when the file was opened: a file that another process
// keeps extending is read as it was then (and the read ends), one that shrinks meanwhile ends
// early. Stops when `sink` answers false. The number of bytes read, or the errno of a failed read.
// Callers that need the whole file compare the count with size_at_open().
std::expected<std::uint64_t, int> read_as_opened(const OpenFile& file,
                                                 const std::function<bool(std::string_view chunk)>& sink,
                                                 const ReadFn& read = read_some);
std::expected<std::size_t, int> pread_some(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// Modification time in milliseconds since the Unix epoch; 0 before the epoch.
double mtime_ms(const struct stat& st);

}  // namespace kelpforge_app_lib::fs::tree
