// fs_stat and fs_watch.

#include <cerrno>

#include "fs/commands.hpp"
#include "fs/confined_tree.hpp"
#include "fs/read_syscalls.hpp"

namespace kelpforge_app_lib::fs::commands {

std::expected<FsStat, FsError> fs_stat(const PairedRootState& state, std::string_view rel_path) {
  return fs_stat(state, rel_path, ReadSyscalls::system());
}

std::expected<FsStat, FsError> fs_stat(const PairedRootState& state, std::string_view rel_path,
                                       const ReadSyscalls& sys) {
  auto target = resolve(state, rel_path);
  if (!target) return std::unexpected(target.error());
  ConfinementProof proof{target->binding.root_fingerprint};

  auto st = tree::stat_no_follow(target->root_dir.get(), target->components);
  if (!st) {
    // Absence is a successful answer, still with its proof; other errno values become errors.
    if (st.error() == ENOENT) return FsStat{false, std::nullopt, 0, 0, std::nullopt, std::move(proof)};
    return std::unexpected(FsError::io_errno(st.error()));
  }

  // File is the starting kind, so anything that is not a symlink, directory or regular file, such
  // as a FIFO, is reported as a file without a digest.
  FsStat out{true, FsKind::File, static_cast<std::uint64_t>(st->st_size), tree::mtime_ms(*st), std::nullopt,
             std::move(proof)};
  if (S_ISLNK(st->st_mode)) {
    out.kind = FsKind::Symlink;
  } else if (S_ISDIR(st->st_mode)) {
    out.kind = FsKind::Dir;
  } else if (S_ISREG(st->st_mode)) {
    // A file that cannot be hashed is still described, without a digest.
    if (auto digest = sys.hash_file(*target)) out.sha256 = std::move(digest->sha256);
  }
  return out;
}

// The id is computed from its inputs alone, so the same call under the same pairing gives the same
// id. Pairing "p1" with path "src" and recursive set hashes "p1:src:true". The path is used as
// sent, so two spellings of one path give different ids.
std::expected<WatchId, FsError> fs_watch(const PairedRootState& state, std::string_view rel_path, bool recursive) {
  auto target = resolve(state, rel_path);
  if (!target) return std::unexpected(target.error());
  std::string text = target->binding.pairing_id;
  text += ':';
  text += rel_path;
  text += recursive ? ":true" : ":false";
  return WatchId{sha256_hex(text), ConfinementProof{target->binding.root_fingerprint}};
}

}  // namespace kelpforge_app_lib::fs::commands
