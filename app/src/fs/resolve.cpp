// Path resolution under the bound root, and hashing.

#include <cerrno>

#include "fs/commands.hpp"
#include "fs/confined_tree.hpp"
#include "fs/read_syscalls.hpp"
#include "fs/sha256_stream.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_path/confine.hpp"
#include "kf_path/rel_path.hpp"

namespace kelpforge_app_lib::fs::commands {

// The checks run from cheap to costly, and the first failure decides the error: no bound root is
// reported before a bad path. The binding is a copy, so a rebind during the call does not mix two
// roots.
std::expected<ResolvedPath, FsError> resolve(const PairedRootState& state, std::string_view rel_path) {
  auto binding = state.current();
  if (!binding) return std::unexpected(binding.error());
  // Only the verdict is used; confined_resolve below gets the path as the caller sent it.
  if (auto checked = kf_path::canonicalize_rel_path(rel_path); !checked)
    return std::unexpected(FsError::confinement(checked.error()));

  auto root_dir = tree::open_bound_root(*binding);
  if (!root_dir) return std::unexpected(root_dir.error());

  auto path = kf_path::confined_resolve(kf_path::os_fs_probe(), binding->root, rel_path);
  if (!path) return std::unexpected(FsError::confinement(path.error()));

  // The root canonicalized afresh lies elsewhere than the bound one: the way to it changed.
  auto components = tree::components_below(*path, binding->root);
  if (!components)
    return std::unexpected(FsError::confinement(kf_path::ConfinementViolation{
        std::string(kf_path::kRootSegment), "root_changed", kf_path::ViolationKind::CanonicalizeError}));

  // The open root directory and the binding travel with the result, so later steps walk the
  // components from this same descriptor.
  return ResolvedPath{std::move(*path), std::move(*binding), std::move(*root_dir), std::move(*components)};
}

std::string sha256_hex(std::string_view bytes) { return kf_core::util::sha256_hex(bytes); }

std::expected<FileDigest, FsError> file_sha256(const ResolvedPath& target) {
  return file_sha256(target, tree::read_some);
}

// Hashes chunk by chunk, so the file is not held in memory as a whole. A missing file is an ENOENT
// error here, not an empty digest.
std::expected<FileDigest, FsError> file_sha256(const ResolvedPath& target, const tree::ReadFn& read) {
  auto file = tree::open_regular(target);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected(FsError::io_errno(ENOENT));

  Sha256Stream hash;
  auto size = tree::read_as_opened(
      **file,
      [&hash](std::string_view chunk) {
        hash.update(chunk);
        return true;
      },
      read);
  if (!size) return std::unexpected(FsError::io_errno(size.error()));
  // A file opened at 100 bytes that yields only 60 is reported as changed, instead of returning
  // the digest of a part.
  if (*size != tree::size_at_open(**file)) return std::unexpected(FsError::io(tree::kChangedWhileRead));
  return FileDigest{hash.finish_hex(), *size};
}

}  // namespace kelpforge_app_lib::fs::commands
