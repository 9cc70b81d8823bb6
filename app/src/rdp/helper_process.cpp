#include "rdp/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "kf_core/util/unique_fd.hpp"

extern char** environ;

namespace kelpforge_app_lib::rdp::commands {
namespace {

using Fd = kf_core::util::UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() { rc_ = ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() {
    if (rc_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  int status() const { return rc_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int rc_ = 0;
};

class SpawnAttr {
 public:
  SpawnAttr() { rc_ = ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() {
    if (rc_ == 0) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  int status() const { return rc_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  int rc_ = 0;
};

// What one stream has brought so far.
struct Captured {
  std::string& bytes;
  bool& over_cap;
};

// Keeps up to cap bytes of what one read brought, and notes when there was more; false at
// end of file or on an error.
bool read_some(Fd& fd, Captured captured, std::size_t cap) {
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = cap - std::min(cap, captured.bytes.size());
      const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
      captured.bytes.append(buffer.data(), kept);
      if (kept < static_cast<std::size_t>(n)) captured.over_cap = true;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    fd.reset();
    return false;
  }
}

// Reads both streams until each is at end of file or, when the child's exit can be watched
// (exited is a pid descriptor), until the child has exited and what it wrote has been read:
// something the helper started in the background and that kept its streams open does not
// hold the command up.
void drain(Fd& out, Fd& err, const Fd& exited, HelperOutput& output, std::size_t cap) {
  struct Stream {
    Fd* fd;
    Captured captured;
  };
  const std::array<Stream, 2> streams{{{&out, {output.stdout_bytes, output.stdout_over_cap}},
                                       {&err, {output.stderr_bytes, output.stderr_over_cap}}}};
  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    for (const auto& stream : streams) {
      if (stream.fd->get() >= 0) fds[count++] = pollfd{stream.fd->get(), POLLIN, 0};
    }
    if (count == 0) return;
    const nfds_t stream_count = count;
    if (exited.get() >= 0) fds[count++] = pollfd{exited.get(), POLLIN, 0};
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (count > stream_count && fds[stream_count].revents != 0) {
      // The child is gone: take what is left in the pipes without waiting for more.
      for (const auto& stream : streams) {
        if (stream.fd->get() < 0) continue;
        const int flags = ::fcntl(stream.fd->get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(stream.fd->get(), F_SETFL, flags | O_NONBLOCK);
        while (stream.fd->get() >= 0 && read_some(*stream.fd, stream.captured, cap)) {
        }
      }
      return;
    }
    for (nfds_t i = 0; i < stream_count; ++i) {
      if (fds[i].revents == 0) continue;
      for (const auto& stream : streams) {
        if (stream.fd->get() == fds[i].fd) (void)read_some(*stream.fd, stream.captured, cap);
      }
    }
  }
}

// Waits for the child; its exit code, or none when a signal ended it.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

std::expected<HelperOutput, int> run_helper_process(const std::string& program, const std::vector<std::string>& args,
                                                    std::size_t output_cap) {
  // A NUL byte would cut the program path or an argument short.
  if (program.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  }

  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return std::unexpected(errno);
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnActions actions;
  if (actions.status() != 0) return std::unexpected(actions.status());
  // dup2 clears close-on-exec on the three targets; closefrom leaves the child nothing else,
  // whatever another part of the process opened without the flag.
  int rc = ::posix_spawn_file_actions_adddup2(actions.get(), null_in.get(), STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) return std::unexpected(rc);

  SpawnAttr attr;
  if (attr.status() != 0) return std::unexpected(attr.status());
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  rc = ::posix_spawnattr_setsigdefault(attr.get(), &default_signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &no_signals);
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) return std::unexpected(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);

  // Our copies of the child's ends close, so each stream ends when the child's side does.
  null_in.reset();
  out->write.reset();
  err->write.reset();

  // Without pid descriptors (an old kernel) the streams' end of file alone ends the reading.
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  HelperOutput output;
  drain(out->read, err->read, exited, output, output_cap);
  output.exit_code = wait_for(pid);
  return output;
}

}  // namespace kelpforge_app_lib::rdp::commands
