/*
 * Starts a program in its own process group with its output and error streams piped back to the
 * caller, and offers the calls that kill and reap it. Failures to start come back as errno values.
 * The caller owns the returned pid and both read ends: it reads them, may kill the group, and must
 * wait once to reap the child. Killing belongs before that wait, since a reaped pid can be reused.
 */
#include "assistant/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kf_core::assistant::detail {

namespace {

// Both ends close with their owner, so an early error return in spawn_child leaks no descriptor.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Setting close-on-exec in the same call leaves no moment in which another thread's spawn could
  // inherit the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Ties destroy to a successful init, so a failed init is never destroyed; SpawnAttr follows the
// same pattern.
class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

}  // namespace

std::expected<ChildProcess, int> spawn_child(const std::string& bin, const std::vector<std::string>& args,
                                             const std::optional<std::string>& cwd) {
  // A NUL byte would silently cut an argument short.
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(bin) || (cwd && has_nul(*cwd))) return std::unexpected(EINVAL);
  for (const auto& arg : args) {
    if (has_nul(arg)) return std::unexpected(EINVAL);
  }

  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnActions actions;
  if (!actions.ok()) return std::unexpected(ENOMEM);
  // dup2 clears close-on-exec on the three targets; closefrom then leaves the child
  // nothing else, whatever another part of the process opened without the flag.
  int rc = ::posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);
  // Actions run in the order added: closing from descriptor 3 up any earlier would close the pipe
  // ends that dup2 still has to copy.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc == 0 && cwd) rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), cwd->c_str());
  if (rc != 0) return std::unexpected(rc);

  SpawnAttr attr;
  if (!attr.ok()) return std::unexpected(ENOMEM);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // An ignored SIGPIPE and a blocked signal mask would both survive exec, so the child gets the
  // default action and an empty mask.
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  rc = ::posix_spawnattr_setsigdefault(attr.get(), &default_signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &no_signals);
  // Its own process group, so that a cancel also reaches what the tool started.
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) {
    rc = ::posix_spawnattr_setflags(attr.get(),
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  if (rc != 0) return std::unexpected(rc);

  std::vector<char*> argv;
  // Two extra slots hold the program name and the closing null: three arguments make five entries.
  // The pointers borrow from bin and args.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // The call returns its error number instead of setting errno. A name without a slash is looked
  // up in PATH.
  rc = ::posix_spawnp(&pid, bin.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(rc);

  // The tool reads end of file on its standard input; the child's ends close here.
  return ChildProcess{pid, std::move(out->read), std::move(err->read)};
}

void kill_child(pid_t pid) {
  // Zero would signal the caller's own group, and -1 in the fallback every process it may signal.
  if (pid <= 0) return;
  if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
}

int wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  // Exit code 3 gives 3; death by a signal gives -1, the same as a failed wait.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace kf_core::assistant::detail
