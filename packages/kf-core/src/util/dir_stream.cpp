/*
 * Reads a directory one name at a time, with errors handed back as errno values and an empty
 * optional marking the end. If open() fails, the descriptor stays with the UniqueFd.
 */
#include "kf_core/util/dir_stream.hpp"

#include <cerrno>
#include <utility>

namespace kf_core::util {

std::expected<DirStream, int> DirStream::open(UniqueFd dir) {
  DIR* stream = ::fdopendir(dir.get());
  if (!stream) return std::unexpected(errno);
  (void)dir.release();  // the stream owns it now
  return DirStream(stream);
}

DirStream::DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

DirStream::~DirStream() {
  if (dir_) ::closedir(dir_);
}

int DirStream::fd() const { return ::dirfd(dir_); }

std::expected<std::optional<std::string_view>, int> DirStream::next() {
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      if (errno != 0) return std::unexpected(errno);
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    // The view points into the stream's entry, so copy the name before calling next() again.
    if (name != "." && name != "..") return name;
  }
}

}  // namespace kf_core::util
