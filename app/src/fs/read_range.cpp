// fs_read_range: a byte range of a file, with the SHA-256 of the whole file, both taken
// from one open descriptor in one pass, over the bytes the file held when it was opened.

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "fs/commands.hpp"
#include "fs/confined_tree.hpp"
#include "fs/read_syscalls.hpp"
#include "fs/sha256_stream.hpp"
#include "kf_core/util/base64.hpp"

namespace kelpforge_app_lib::fs::commands {

std::expected<FsReadResult, FsError> fs_read_range(const PairedRootState& state, std::string_view rel_path,
                                                   const ReadRange& range) {
  return fs_read_range(state, rel_path, range, ReadSyscalls::system());
}

std::expected<FsReadResult, FsError> fs_read_range(const PairedRootState& state, std::string_view rel_path,
                                                   const ReadRange& range, const ReadSyscalls& sys) {
  auto target = resolve(state, rel_path);
  if (!target) return std::unexpected(target.error());
  auto file = tree::open_regular(*target);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::unexpected(FsError::io_errno(ENOENT));
  // A length over the limit is refused whatever the file holds; no need to read it.
  if (range.length && *range.length > kMaxReadBytes)
    return std::unexpected(FsError::limit_exceeded(error::kMaxReadBytes));

  // Keep the bytes of [offset, offset + window) while hashing everything.
  const std::uint64_t window = range.length.value_or(kMaxReadBytes);
  const std::uint64_t window_end = range.offset + std::min(window, UINT64_MAX - range.offset);
  std::string kept;
  auto expected_size = static_cast<std::uint64_t>(std::max<off_t>((*file)->st.st_size, 0));
  if (expected_size > range.offset) kept.reserve(static_cast<std::size_t>(std::min(window, expected_size - range.offset)));

  Sha256Stream hash;
  std::uint64_t total = 0;
  auto read = tree::read_as_opened(
      **file,
      [&](std::string_view chunk) {
        hash.update(chunk);
        const std::uint64_t chunk_end = total + chunk.size();
        const std::uint64_t from = std::max(total, range.offset);
        const std::uint64_t to = std::min(chunk_end, window_end);
        if (from < to)
          kept.append(chunk.substr(static_cast<std::size_t>(from - total), static_cast<std::size_t>(to - from)));
        total = chunk_end;
        return true;
      },
      sys.read);
  if (!read) return std::unexpected(FsError::io_errno(read.error()));
  if (*read != tree::size_at_open(**file)) return std::unexpected(FsError::io(tree::kChangedWhileRead));

  const std::uint64_t requested = range.length ? *range.length : (range.offset > total ? 0 : total - range.offset);
  if (requested > kMaxReadBytes) return std::unexpected(FsError::limit_exceeded(error::kMaxReadBytes));
  if (range.offset > total) return std::unexpected(FsError::validation("offset beyond end of file"));
  const std::uint64_t n = std::min(requested, total - range.offset);
  if (kept.size() != n) return std::unexpected(FsError::io("short read"));

  return FsReadResult{hash.finish_hex(), total, kf_core::util::base64_encode(kept), range.offset + n >= total,
                      ConfinementProof{target->binding.root_fingerprint}};
}

}  // namespace kelpforge_app_lib::fs::commands
