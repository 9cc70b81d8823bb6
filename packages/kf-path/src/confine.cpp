/*
 * Walks a checked relative path down from a freshly canonicalized root, one component at a time,
 * and refuses it as soon as a step leaves that root. Each step asks the probe whether the
 * candidate is a link, exists or is missing, and its result is the base for the next component.
 * The same root step also feeds the text form of a root.
 */
#include "kf_path/confine.hpp"

#include "kf_path/components.hpp"
#include "kf_path/rel_path.hpp"
#include "kf_path/unicode_fold.hpp"

namespace kf_path {
namespace {

std::unexpected<ConfinementViolation> fail(std::optional<std::string> segment, std::optional<std::string> detail,
                                           ViolationKind kind) {
  return std::unexpected(ConfinementViolation{std::move(segment), std::move(detail), kind});
}

std::expected<std::filesystem::path, ConfinementViolation> canonical_root(const FsProbe& probe,
                                                                          const std::filesystem::path& root) {
  auto canonical = probe.canonicalize(root);
  if (!canonical) return fail(std::string(kRootSegment), canonical.error(), ViolationKind::CanonicalizeError);
  if (!canonical->is_absolute())
    return fail(std::string(kRootSegment), "non_absolute_root", ViolationKind::CanonicalizeError);
  return std::move(*canonical);
}

}  // namespace

std::expected<std::filesystem::path, ConfinementViolation> confined_resolve(const FsProbe& probe,
                                                                            const std::filesystem::path& root,
                                                                            std::string_view rel_path) {
  // Comes before any file-system query, so the walk below only sees plain names, with no empty or
  // parent components.
  auto normalized = canonicalize_rel_path(rel_path);
  if (!normalized) return std::unexpected(normalized.error());

  auto root_path = canonical_root(probe, root);
  if (!root_path) return root_path;
  if (!probe.is_dir(*root_path)) return fail(std::string(kRootSegment), "root_not_dir", ViolationKind::CanonicalizeError);

  std::filesystem::path current = *root_path;
  std::string_view rest = *normalized;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string component(rest.substr(0, slash));
    std::filesystem::path candidate = current / component;
    // Asked before exists, which is true for links as well; in the other order an escaping link
    // would be reported as OutsideRoot instead of SymlinkEscape.
    if (probe.is_symlink(candidate)) {
      auto target = probe.canonicalize(candidate);
      if (!target) return fail(component, target.error(), ViolationKind::CanonicalizeError);
      if (!is_descendant_or_equal(*target, *root_path)) return fail(component, std::nullopt, ViolationKind::SymlinkEscape);
      current = std::move(*target);
    } else if (probe.exists(candidate)) {
      auto resolved = probe.canonicalize(candidate);
      if (!resolved) return fail(component, resolved.error(), ViolationKind::CanonicalizeError);
      current = std::move(*resolved);
    } else {
      // A missing name is appended as it stands. With root "/r" holding only "a", the path
      // "a/new/x" gives "/r/a/new/x".
      current = std::move(candidate);
    }
    // Tested at every step, so no further component is looked up from a place outside the root.
    if (!is_descendant_or_equal(current, *root_path)) return fail(component, std::nullopt, ViolationKind::OutsideRoot);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  if (!is_descendant_or_equal(current, *root_path)) return fail(std::nullopt, std::nullopt, ViolationKind::OutsideRoot);
  return current;
}

std::expected<std::string, ConfinementViolation> canonical_root_string(const FsProbe& probe,
                                                                       const std::filesystem::path& root) {
  auto root_path = canonical_root(probe, root);
  if (!root_path) return std::unexpected(root_path.error());
  std::string joined;
  bool first = true;
  for (const auto& component : normalized_components(*root_path)) {
    // The root directory is itself the component "/", so a separator follows it as well: "/",
    // "Data" joins to "//Data". Fingerprints depend on this exact form.
    if (!first) joined += '/';
    joined += component;
    first = false;
  }
  return case_normalize_for_fs(joined);
}

}  // namespace kf_path
