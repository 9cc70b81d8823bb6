// bind_paired_root: pairs one workspace directory, proven by its fingerprint.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "fs/commands.hpp"
#include "fs/constant_time.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_path/confine.hpp"
#include "kf_path/fs_probe.hpp"

namespace kelpforge_app_lib::fs::commands {
namespace {

FsError root_violation(std::string detail) {
  return FsError::confinement(kf_path::ConfinementViolation{std::string(kf_path::kRootSegment), std::move(detail),
                                                            kf_path::ViolationKind::CanonicalizeError});
}

std::expected<void, std::string> widen_scope(const DirectoryScope& allow_directory, const std::filesystem::path& root) {
  if (!allow_directory) return {};
  try {
    return allow_directory(root);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown error"));
  }
}

}  // namespace

std::expected<BindResult, FsError> bind_paired_root(PairedRootState& state, const PairingMetadata& metadata,
                                                    const DirectoryScope& allow_directory) {
  const kf_path::FsProbe& probe = kf_path::os_fs_probe();
  auto canonical = probe.canonicalize(metadata.root_path);
  if (!canonical) return std::unexpected(root_violation(canonical.error()));
  if (!canonical->is_absolute() || !probe.is_dir(*canonical))
    return std::unexpected(root_violation("non_absolute_or_not_dir"));

  auto root_text = kf_path::canonical_root_string(probe, *canonical);
  if (!root_text) return std::unexpected(FsError::confinement(root_text.error()));
  std::string fingerprint = sha256_hex(*root_text);
  if (!constant_time_equal(fingerprint, metadata.root_fingerprint))
    return std::unexpected(root_violation("fingerprint_mismatch"));

  // Remember which directory this is, so that a directory put in its place later is not
  // taken for it.
  int fd = ::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return std::unexpected(root_violation("non_absolute_or_not_dir"));
    return std::unexpected(root_violation(kf_path::probe_error_text(err)));
  }
  UniqueFd root_dir(fd);
  struct stat st {};
  if (::fstat(root_dir.get(), &st) != 0) return std::unexpected(FsError::io_errno(errno));

  BoundRoot next{*canonical, fingerprint, metadata.pairing_id, {st.st_dev, st.st_ino}};
  // The scope is widened before the binding is swapped in, both under the write lock, so a
  // binding that fails leaves the previous binding and scope as they were.
  auto updated = state.update([&](std::optional<BoundRoot>& binding) -> std::expected<void, FsError> {
    auto widened = widen_scope(allow_directory, next.root);
    if (!widened) return std::unexpected(FsError::io("failed to seed fs scope: " + widened.error()));
    binding = std::move(next);
    return {};
  });
  if (!updated) return std::unexpected(updated.error());
  return BindResult{std::move(fingerprint), metadata.pairing_id};
}

}  // namespace kelpforge_app_lib::fs::commands
