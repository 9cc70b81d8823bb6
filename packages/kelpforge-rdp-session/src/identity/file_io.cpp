#include "file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_rdp_session::identity::detail {

using kf_core::util::UniqueFd;

namespace {

namespace fs = std::filesystem;

api::SessionError identity_error(std::string_view step, int err) {
  return api::SessionError::Identity{fmt::format("{}: {}", step, os_error(err))};
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<std::string, int> temp_name_for(const fs::path& path) {
  std::array<std::uint8_t, 8> random{};
  std::size_t got = 0;
  while (got < random.size()) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    got += static_cast<std::size_t>(n);
  }
  std::string name = "." + path.filename().string() + ".tmp-";
  for (auto b : random) name += fmt::format("{:02x}", b);
  return name;
}

// Moves `from` to `to` only when `to` does not exist: false when it does.
std::expected<bool, int> move_if_absent(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno);
  }
  ::unlink(from.c_str());
  return true;
}

void sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<void, std::string> make_dirs_0700(const fs::path& dir) {
  struct stat existing {};
  if (::stat(dir.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return std::unexpected(os_error(err));
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  }
  return {};
}

std::expected<bool, api::SessionError> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                          WriteMode mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto name = temp_name_for(path);
  if (!name) return std::unexpected(identity_error("file write", name.error()));
  const fs::path temp = dir / *name;

  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return std::unexpected(identity_error("file write", errno));
  auto abandon = [&](std::string_view step, int err) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(identity_error(step, err));
  };

  if (!write_all(file.get(), bytes)) return abandon("file write", errno);
  if (::fsync(file.get()) != 0) return abandon("file write", errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return abandon("file stat", errno);
  // The creation mode went through the umask; the file ends up exactly 0600.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return abandon("chmod", errno);
  if (file.close() != 0) return abandon("file write", errno);

  bool placed = true;
  if (mode == WriteMode::Replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("file write", errno);
  } else {
    auto moved = move_if_absent(temp, path);
    if (!moved) return abandon("file write", moved.error());
    placed = *moved;
    if (!placed) ::unlink(temp.c_str());
  }
  sync_directory(dir);
  return placed;
}

std::string ReadFailure::message() const {
  switch (kind) {
    case Kind::System: return os_error(err);
    case Kind::NotRegular: return "not a regular file";
    case Kind::TooLarge: return fmt::format("file too large ({} bytes)", size);
  }
  return os_error(err);
}

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(ReadFailure{ReadFailure::Kind::System, errno});
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(ReadFailure{ReadFailure::Kind::System, errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Kind::System, EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadFailure::Kind::NotRegular});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(ReadFailure{ReadFailure::Kind::TooLarge, 0, size});

  // One byte more than the bound tells a file that grew meanwhile.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() > max_bytes) {
        return std::unexpected(ReadFailure{ReadFailure::Kind::TooLarge, 0, static_cast<std::uint64_t>(used)});
      }
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadFailure{ReadFailure::Kind::System, errno});
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

}  // namespace kelpforge_rdp_session::identity::detail
