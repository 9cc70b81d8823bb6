/*
 * Turns permission values and folders into path entries, and decides whether a path given as text
 * lies within them. A text is first cleaned without touching the disk, then walked from the root.
 * The path as given, the entry it names and the place a final link leads to are all tested against
 * the deny and allow entries. Entries are likewise stored under both their written and their
 * resolved folder, so that a folder reached through a link matches in either form.
 */
#include "kf_webview/plugins/fs/path_scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "plugins/fs/walked_path.hpp"

namespace kf_webview::plugins::fs {

namespace stdfs = std::filesystem;

namespace {

bool admitted_by_any(const std::vector<PathEntry>& entries, const stdfs::path& p) {
  return std::ranges::any_of(entries, [&](const PathEntry& e) { return entry_admits(e, p); });
}

}  // namespace

std::string refusal_text(PathRefusal refusal, std::string_view path) {
  switch (refusal) {
    case PathRefusal::NulByte: {
      std::string shown;
      for (const char c : path) {
        // A raw NUL would end the message early wherever it is read as a C string, so it is
        // spelled out as two visible characters.
        if (c == '\0') {
          shown += "\\0";
        } else {
          shown += c;
        }
      }
      return fmt::format("path must not contain a NUL byte: {}", shown);
    }
    case PathRefusal::NotAbsolute: return fmt::format("path must be absolute: {}", path);
    case PathRefusal::AbsoluteWithBase: return fmt::format("path must be relative to its base directory: {}", path);
    case PathRefusal::ParentSegment: return fmt::format("path must not contain '..': {}", path);
    case PathRefusal::NoCanonical: return fmt::format("path cannot be resolved: {}", path);
    case PathRefusal::OutsideScope: return fmt::format("forbidden path: {}", path);
  }
  return fmt::format("forbidden path: {}", path);
}

// Compares whole components, not characters: a folder /data covers /data/x but not /database.
// Children and Descendants leave out the folder itself, and with /data the path /data/x/y leaves a
// rest of 2, which only Descendants admits.
bool entry_admits(const PathEntry& entry, const stdfs::path& path) {
  const auto parts = [](const stdfs::path& p) {
    std::vector<stdfs::path> out;
    for (const auto& part : p) {
      // A trailing slash yields an empty last component, which would otherwise count as one more
      // level.
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  const auto folder = parts(entry.folder);
  const auto target = parts(path);
  // The size test must come first, as std::equal reads as many target parts as the folder has.
  if (target.size() < folder.size() || !std::equal(folder.begin(), folder.end(), target.begin())) return false;
  const std::size_t rest = target.size() - folder.size();
  switch (entry.reach) {
    case PathEntry::Reach::Self: return rest == 0;
    case PathEntry::Reach::Children: return rest == 1;
    case PathEntry::Reach::Descendants: return rest >= 1;
  }
  return false;
}

// Drops empty and "." pieces, so "//a/./b/" becomes "/a/b". A ".." is refused rather than folded
// away, because behind a link the real parent may be another folder than the text suggests.
std::expected<stdfs::path, PathRefusal> checked_lexical_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(PathRefusal::NulByte);
  if (text.empty() || text.front() != '/') return std::unexpected(PathRefusal::NotAbsolute);
  stdfs::path out("/");
  std::size_t i = 0;
  while (i < text.size()) {
    const auto slash = text.find('/', i);
    const auto part = text.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (part == "..") return std::unexpected(PathRefusal::ParentSegment);
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

std::expected<stdfs::path, PathRefusal> canonical_form(const stdfs::path& path) {
  auto walked = walk_path(path);
  if (!walked) return std::unexpected(PathRefusal::NoCanonical);
  return walked->target().path();
}

std::vector<PathEntry> folder_entries(const stdfs::path& folder, bool recursive) {
  std::vector<PathEntry> out;
  const auto add = [&](const stdfs::path& f) {
    out.push_back({f, PathEntry::Reach::Self});
    out.push_back({f, recursive ? PathEntry::Reach::Descendants : PathEntry::Reach::Children});
  };
  auto lexical = checked_lexical_path(folder.native());
  if (!lexical) return out;
  add(*lexical);
  // A folder that cannot be resolved keeps its lexical entries alone.
  if (auto canonical = canonical_form(*lexical); canonical && *canonical != *lexical) add(*canonical);
  return out;
}

std::vector<PathEntry> path_entries_from(const acl::PermissionValue& value, const path::AppDirectories& app,
                                         const path::UserDirectories& user) {
  const auto* text = value.string_member("path");
  if (!text || text->empty()) return {};
  std::string_view rest = *text;
  stdfs::path folder;
  if (rest.front() == '$') {
    const auto end = rest.find('/');
    auto dir = path::scope_variable(rest.substr(0, end), app, user);
    if (!dir) return {};
    folder = *dir;
    // The rest keeps its leading slash, so it can be appended directly to the variable's folder.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  } else {
    // "/srv/x" is joined as "//srv/x", and the lexical check drops the empty piece.
    folder = "/";
  }
  PathEntry::Reach reach = PathEntry::Reach::Self;
  if (rest.ends_with("/**")) {
    reach = PathEntry::Reach::Descendants;
    rest.remove_suffix(3);
  } else if (rest.ends_with("/*")) {
    reach = PathEntry::Reach::Children;
    rest.remove_suffix(2);
  }
  auto lexical = checked_lexical_path(folder.native() + std::string(rest));
  if (!lexical) return {};
  std::vector<PathEntry> out{{*lexical, reach}};
  if (auto canonical = canonical_form(*lexical); canonical && *canonical != *lexical) {
    out.push_back({*canonical, reach});
  }
  return out;
}

std::expected<WalkedPath, PathRefusal> walk_in_scope(std::string_view text, const std::vector<PathEntry>& allow,
                                                     const std::vector<PathEntry>& deny) {
  auto lexical = checked_lexical_path(text);
  if (!lexical) return std::unexpected(lexical.error());
  auto walked = walk_path(*lexical);
  if (!walked) return std::unexpected(PathRefusal::NoCanonical);
  const stdfs::path forms[] = {*lexical, walked->entry.path(), walked->target().path()};
  // Deny is tested on every form before allow, so one denied form outweighs any allow entry. If
  // /a/l links to /b/f, denying /b/f also refuses /a/l.
  for (const auto& form : forms) {
    if (admitted_by_any(deny, form)) return std::unexpected(PathRefusal::OutsideScope);
  }
  for (const auto& form : forms) {
    // Each form may be admitted by a different entry, but an empty allow list refuses everything.
    if (!admitted_by_any(allow, form)) return std::unexpected(PathRefusal::OutsideScope);
  }
  return std::move(*walked);
}

// Yields only a name: the folders held open by the walk close on return. Code that must act on
// exactly what was checked uses walk_in_scope and keeps its result.
std::expected<stdfs::path, PathRefusal> check_path(std::string_view text, const std::vector<PathEntry>& allow,
                                                   const std::vector<PathEntry>& deny) {
  auto walked = walk_in_scope(text, allow, deny);
  if (!walked) return std::unexpected(walked.error());
  return walked->target().path();
}

}  // namespace kf_webview::plugins::fs
