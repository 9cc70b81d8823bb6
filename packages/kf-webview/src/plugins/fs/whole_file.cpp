#include "plugins/fs/whole_file.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "plugins/fs/fs_commands.hpp"

namespace kf_webview::plugins::fs {

namespace {

namespace stdfs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

using Fd = kf_core::util::UniqueFd;

}  // namespace

std::string os_error(std::string_view what, const stdfs::path& p, int err) {
  return fmt::format("{} {}: {}", what, p.native(), kf_core::util::errno_text(err));
}

std::expected<Bytes, std::string> read_whole(const Place& place, mode_t* mode) {
  const auto p = place.path();
  auto dir = place.holder();
  if (!dir) return std::unexpected(os_error("failed to open", p, dir.error()));
  Fd fd(::openat(*dir, place.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_error("failed to open", p, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error("failed to read", p, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("not a regular file: {}", p.native()));
  if (mode) *mode = st.st_mode & 0777;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    return std::unexpected(fmt::format("file too large to read at once: {}", p.native()));
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("failed to read", p, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      return std::unexpected(fmt::format("file too large to read at once: {}", p.native()));
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::expected<void, std::string> write_whole(const Place& place, std::span<const std::uint8_t> data,
                                             const WriteOptions& w) {
  const auto p = place.path();
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (w.append ? O_APPEND : O_TRUNC);
  if (w.create || w.create_new) flags |= O_CREAT;
  if (w.create_new) flags |= O_EXCL;
  auto dir = place.holder();
  if (!dir) return std::unexpected(os_error("failed to open", p, dir.error()));
  Fd fd(::openat(*dir, place.name().c_str(), flags, w.mode));
  if (fd.get() < 0) return std::unexpected(os_error("failed to open", p, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("not a regular file: {}", p.native()));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("failed to write", p, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return std::unexpected(os_error("failed to write", p, errno));
  return {};
}

}  // namespace kf_webview::plugins::fs
