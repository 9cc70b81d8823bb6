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

namespace {

// Appends to the file in place: the one write that cannot go through a new file.
std::expected<void, std::string> append_whole(int dir_fd, const Place& place, std::span<const std::uint8_t> data,
                                              const WriteOptions& w) {
  const auto p = place.path();
  int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (w.create || w.create_new) flags |= O_CREAT;
  if (w.create_new) flags |= O_EXCL;
  Fd fd(::openat(dir_fd, place.name().c_str(), flags, w.mode));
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

}  // namespace

std::expected<void, std::string> write_whole(const Place& place, std::span<const std::uint8_t> data,
                                             const WriteOptions& w, const kf_core::util::AtomicWriteSyscalls& sys) {
  const auto p = place.path();
  auto dir = place.holder();
  if (!dir) return std::unexpected(os_error("failed to open", p, dir.error()));
  if (w.append) return append_whole(*dir, place, data, w);

  // What is there now decides whether the write may go ahead, and which permission bits the
  // new file gets: those of the file it replaces, or the "mode" option for a new one.
  kf_core::util::AtomicWriteOptions options;
  options.create_mode = w.mode;
  options.unnamed = true;
  options.replace = !w.create_new;
  options.syscalls = sys;
  struct stat st {};
  if (::fstatat(*dir, place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (w.create_new) return std::unexpected(os_error("failed to open", p, EEXIST));
    // The walk went past every link: one there now was put there since.
    if (S_ISLNK(st.st_mode)) return std::unexpected(os_error("failed to open", p, ELOOP));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error("failed to open", p, EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("not a regular file: {}", p.native()));
    options.exact_mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return std::unexpected(os_error("failed to open", p, errno));
  } else if (!w.create && !w.create_new) {
    return std::unexpected(os_error("failed to open", p, ENOENT));
  }

  const auto failed = [&](const kf_core::util::AtomicWriteError& error) {
    using Step = kf_core::util::AtomicWriteError::Step;
    const bool opening = error.step == Step::Create || error.step == Step::Random;
    return std::unexpected(os_error(opening ? "failed to open" : "failed to write", p, error.errno_value()));
  };
  auto writer = kf_core::util::AtomicFileWriter::create(*dir, place.name(), std::move(options));
  if (!writer) return failed(writer.error());
  if (auto written = writer->write(data); !written) return failed(written.error());
  auto placed = writer->commit();
  if (!placed) return failed(placed.error());
  // Created meanwhile by someone else: the new file is dropped, as the exclusive open would have.
  if (!placed->placed) return std::unexpected(os_error("failed to open", p, EEXIST));
  // A failed sync of the folder after the rename leaves the new content in place: the write
  // took effect and is answered as done.
  return {};
}

}  // namespace kf_webview::plugins::fs
