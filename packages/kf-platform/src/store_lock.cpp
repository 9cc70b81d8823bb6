#include "kf_platform/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "kf_core/util/os_error.hpp"
#include "kf_core/util/unique_fd.hpp"
#include "kf_platform/user_dirs.hpp"

namespace kf_platform {

struct StoreLock::State {
  std::mutex mutex;             // guards file
  kf_core::util::UniqueFd file;  // open while the lock is held
};

namespace {

using kf_core::util::FileLockError;
using kf_core::util::UniqueFd;

constexpr std::chrono::milliseconds kPollInterval{10};
constexpr std::string_view kNoteTag = "store-timeout ";
constexpr std::size_t kNoteMax = 256;

// Nanoseconds since boot: the one clock that every process of the machine reads alike.
std::int64_t boot_time_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Note {
  std::int64_t at = 0;  // boot time of the timeout
  std::string waited;   // the timeout's own words, "10000 ms"
};

// The note in the lock file, if it holds one that reads whole.
std::optional<Note> read_note(int fd) {
  std::array<char, kNoteMax> buffer{};
  const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer.data(), static_cast<std::size_t>(n));
  const auto end = text.find('\n');
  if (end == std::string_view::npos || !text.starts_with(kNoteTag)) return std::nullopt;
  text = text.substr(kNoteTag.size(), end - kNoteTag.size());
  const auto space = text.find(' ');
  if (space == std::string_view::npos || space + 1 >= text.size()) return std::nullopt;
  Note note;
  const auto parsed = std::from_chars(text.data(), text.data() + space, note.at);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + space) return std::nullopt;
  note.waited = std::string(text.substr(space + 1));
  return note;
}

// Only the holder writes, so nobody else writes at the same time; a waiter that reads while
// the line is rewritten finds no whole line and takes no note.
void write_note(int fd, const SecretStoreError::TimedOut& timeout) {
  const std::string line = fmt::format("{}{} {}\n", kNoteTag, boot_time_ns(), timeout.waited);
  if (line.size() > kNoteMax) return;
  if (::pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
    (void)::ftruncate(fd, static_cast<off_t>(line.size()));
  }
}

// Why `st` is no folder that only the user can change, if it is not.
std::optional<std::string> fault_of(const struct stat& st, uid_t user, bool root_may_own) {
  if (st.st_uid != user && !(root_may_own && st.st_uid == 0)) return std::string("belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("is writable by group or others");
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_lock_folder(const std::filesystem::path& home, uid_t user) {
  std::filesystem::path base = home;
  if (base.empty()) {
    const auto env = XdgEnvironment::from_process();
    if (!env.home) return std::unexpected(UserDirsError(UserDirsError::NoHome{}).message());
    base = *env.home;
  }
  const UniqueFd home_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home_fd) return std::unexpected(fmt::format("{}: {}", base.string(), kf_core::util::errno_text(errno)));
  struct stat st {};
  if (::fstat(home_fd.get(), &st) != 0) return std::unexpected(kf_core::util::errno_text(errno));
  if (auto fault = fault_of(st, user, true)) return std::unexpected(fmt::format("{} {}", base.string(), *fault));

  const std::filesystem::path folder = base / kUserLockFolderName;
  if (::mkdirat(home_fd.get(), std::string(kUserLockFolderName).c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("{}: {}", folder.string(), kf_core::util::errno_text(errno)));
  }
  const UniqueFd folder_fd(::openat(home_fd.get(), std::string(kUserLockFolderName).c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd) return std::unexpected(fmt::format("{}: {}", folder.string(), kf_core::util::errno_text(errno)));
  if (::fstat(folder_fd.get(), &st) != 0) return std::unexpected(kf_core::util::errno_text(errno));
  if (auto fault = fault_of(st, user, false)) return std::unexpected(fmt::format("{} {}", folder.string(), *fault));
  return folder;
}

std::expected<StoreLock, FileLockError> StoreLock::acquire(const std::filesystem::path& file,
                                                           std::chrono::milliseconds wait) {
  const std::int64_t began = boot_time_ns();
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(FileLockError{FileLockError::Step::Open, errno});
  // The holder's store calls are bounded by the same timeout as this wait, and it notes a
  // timeout a moment after it met it: half a wait more lets a waiter that began just after
  // the holder's call see that note instead of giving up at the same moment.
  auto deadline = std::chrono::steady_clock::now() + wait + wait / 2;
  bool extended = false;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(FileLockError{FileLockError::Step::Lock, errno});
    if (!extended) {
      // The holder has met a timeout since this wait began: it no longer waits on the store,
      // so what it has left to do is short; it gets another `wait` for that.
      if (auto note = read_note(fd.get()); note && note->at >= began) {
        deadline = std::chrono::steady_clock::now() + wait;
        extended = true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(FileLockError{FileLockError::Step::Busy});
    std::this_thread::sleep_for(kPollInterval);
  }
  std::optional<SecretStoreError> learned;
  if (auto note = read_note(fd.get()); note && note->at >= began) learned = SecretStoreError::timed_out(note->waited);
  auto state = std::make_shared<State>();
  state->file = std::move(fd);
  return StoreLock(std::move(state), std::move(learned));
}

StoreLock::~StoreLock() {
  if (!state_) return;
  std::scoped_lock lock(state_->mutex);
  state_->file.reset();
}

std::shared_ptr<SecretStore> StoreLock::latch(std::shared_ptr<SecretStore> store) const {
  LatchStart start;
  start.met = learned_;
  start.on_timeout = [state = std::weak_ptr<State>(state_)](const SecretStoreError& error) {
    const auto* timeout = std::get_if<SecretStoreError::TimedOut>(&error.value());
    auto held = state.lock();
    if (timeout == nullptr || !held) return;
    std::scoped_lock lock(held->mutex);
    if (held->file) write_note(held->file.get(), *timeout);
  };
  return latch_timeouts(std::move(store), std::move(start));
}

}  // namespace kf_platform
