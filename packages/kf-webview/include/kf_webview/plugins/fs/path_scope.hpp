#pragma once
// The file-system plug-in's path scope.
//
// A scope entry is a folder and how much of it it admits: the folder itself, its direct
// children, or everything below it. Folders are matched literally, component by component:
// a folder whose name holds "*" or "[" is just that folder, never a pattern.
//
// A path is allowed when
//   - it holds no NUL byte, is absolute and has no ".." component (checked before anything
//     touches the disk),
//   - the path as given (lexically normalised), its entry (the path with its folder resolved
//     through every symbolic link) and its canonical form (resolved through every link, the
//     last one included; a missing rest appended as it stands) each lie inside some allow
//     entry, and
//   - none of these forms lies inside a deny entry (deny beats allow).
// The forms come from one walk through directory descriptors, which the command then acts
// on. A path whose existing part holds a dangling or looping symbolic link has no canonical
// form and is refused.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_webview/acl/command_authority.hpp"
#include "kf_webview/acl/permission_value.hpp"
#include "kf_webview/plugins/path/base_directories.hpp"

namespace kf_webview::plugins::fs {

struct PathEntry {
  enum class Reach { Self, Children, Descendants };
  std::filesystem::path folder;  // absolute, lexically normal
  Reach reach = Reach::Self;
  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

using PathScope = acl::ResolvedScope<PathEntry>;

enum class PathRefusal {
  NulByte,           // "path must not contain a NUL byte: {}" (each NUL shown as \0)
  NotAbsolute,       // "path must be absolute: {}"
  AbsoluteWithBase,  // "path must be relative to its base directory: {}"
  ParentSegment,     // "path must not contain '..': {}"
  NoCanonical,       // "path cannot be resolved: {}"
  OutsideScope,      // "forbidden path: {}"
};
std::string refusal_text(PathRefusal refusal, std::string_view path);

// Whether the entry admits the (absolute, lexically normal) path.
[[nodiscard]] bool entry_admits(const PathEntry& entry, const std::filesystem::path& path);

// "/a/./b//c" -> "/a/b/c"; refuses NUL bytes, relative paths and ".." components.
std::expected<std::filesystem::path, PathRefusal> checked_lexical_path(std::string_view path);

// The deepest existing ancestor resolved, the rest appended. Fails for a dangling or looping
// link in the existing part, or when the resolution fails for another reason.
std::expected<std::filesystem::path, PathRefusal> canonical_form(const std::filesystem::path& path);

// The entries for a scope value {"path": "$APPCONFIG/**"}: a leading variable is replaced
// by its folder; "" admits the folder, "/*" its children, "/**" everything below it; any
// other rest is a literal path below it. Each entry also comes in the folder's canonical
// form when that differs (a configuration folder that is itself a link). Nothing for an
// unknown variable, a relative path or a path with "..".
std::vector<PathEntry> path_entries_from(const acl::PermissionValue& value, const path::AppDirectories& app,
                                         const path::UserDirectories& user);

// The entries for a folder given at run time: the folder and its children, or everything below.
std::vector<PathEntry> folder_entries(const std::filesystem::path& folder, bool recursive);

// The decision. On success, the canonical form of the path, which is what an operation that
// follows links should open.
std::expected<std::filesystem::path, PathRefusal> check_path(std::string_view path,
                                                             const std::vector<PathEntry>& allow,
                                                             const std::vector<PathEntry>& deny);

}  // namespace kf_webview::plugins::fs
