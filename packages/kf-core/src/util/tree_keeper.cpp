// The keeper process. It is forked from a process with many threads, so from the fork on it
// uses system calls only: no allocation, no locks, no buffered I/O, only buffers on its stack.
//
// The keeper is a child subreaper: whatever the program starts stays below the keeper, also
// a daemon that double-forks into a session of its own (it is reparented to the keeper,
// not to init). The program leads a process group of its own. When the program ends, the
// keeper signals that group while the program is still unreaped (so the group id cannot have
// been taken by anyone else), reaps the program, then ends every process still below it,
// and finally ends the way the program did: the same exit code, or killed by a signal. Told
// to stop (SIGTERM, SIGINT or SIGHUP), it does the same at once. It gets SIGTERM when the
// thread that started it ends, which happens only when our process dies: that thread waits
// for the keeper before it goes on.

#include "tree_keeper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kf_core::util::detail {

namespace {

constexpr int kFailedStatus = 127;

// The signals the keeper waits for. The program gets them as our process had them (an
// ignored one stays ignored), never with a handler of ours.
constexpr int kKeeperSignals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kKeeperSignalCount = sizeof kKeeperSignals / sizeof kKeeperSignals[0];

// Writes the errno of a failed step for the starting thread (the pipe then ends the wait).
void report(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

// The parent of a process as /proc/<pid>/stat gives it (the field after the state, behind
// the command name in parentheses); -1 when it cannot be read.
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* p = pid_text; *p != '\0' && at + 6 < sizeof path; ++p) path[at++] = *p;
  for (const char* p = "/stat"; *p != '\0'; ++p) path[at++] = *p;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return -1;
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] == ')') close_paren = i;
  }
  // ") S 1234 "
  ssize_t i = close_paren + 4;
  if (close_paren < 0 || i >= n) return -1;
  pid_t parent = 0;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) parent = parent * 10 + (buf[i] - '0');
  return parent;
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// SIGKILL to every child of the keeper now. What they started then becomes the keeper's.
void kill_children(pid_t self) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + off);
      off += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      pid_t pid = 0;
      bool digits = true;
      for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') digits = false;
        else pid = pid * 10 + (*p - '0');
      }
      if (digits && parent_of(name) == self) (void)::kill(pid, SIGKILL);
    }
  }
  ::close(dir);
}

// Ends every process below the keeper and reaps them, until none is left.
void end_everything_below(pid_t self) {
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  const timespec slice{0, 20'000'000};
  for (;;) {
    kill_children(self);
    for (;;) {
      const pid_t r = ::waitpid(-1, nullptr, WNOHANG);
      if (r > 0) continue;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;  // ECHILD: nothing is left below
      break;
    }
    (void)::sigtimedwait(&child_ended, nullptr, &slice);
  }
}

// Waits until the program has ended (left unreaped) or the keeper is told to stop; reaps
// the ended orphans meanwhile. True when told to stop.
bool wait_for_program(pid_t program) {
  sigset_t wake;
  sigemptyset(&wake);
  for (const int sig : kKeeperSignals) sigaddset(&wake, sig);
  const timespec safety{1, 0};
  for (;;) {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        return false;  // nothing to wait for: the program is gone already
      }
      if (info.si_pid == 0) break;
      if (info.si_pid == program) return false;
      (void)::waitpid(info.si_pid, nullptr, 0);
    }
    const int sig = ::sigtimedwait(&wake, nullptr, &safety);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) return true;
  }
}

[[noreturn]] void run_program(const KeeperLaunch& launch, pid_t keeper, const bool (&ignored)[kKeeperSignalCount]) {
  (void)::setpgid(0, 0);
  // Should the keeper be killed outright, the program goes with it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper) ::_exit(kFailedStatus);
  if (launch.cwd != nullptr && ::chdir(launch.cwd) != 0) {
    report(3, errno);
    ::_exit(kFailedStatus);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(SIGPIPE, &dfl, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  for (std::size_t i = 0; i < kKeeperSignalCount; ++i) {
    if (ignored[i]) (void)::sigaction(kKeeperSignals[i], &ign, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (launch.search_path) {
    ::execvpe(launch.program, launch.argv, launch.envp);
  } else {
    ::execve(launch.program, launch.argv, launch.envp);
  }
  report(3, errno);
  ::_exit(kFailedStatus);
}

[[noreturn]] void run_keeper(const KeeperLaunch& launch, int report_fd, pid_t starter) {
  // Every signal is blocked (the starting thread blocked them around the fork); the ones
  // the keeper waits for must not be ignored or auto-reaped.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  bool ignored[kKeeperSignalCount] = {};
  for (std::size_t i = 0; i < kKeeperSignalCount; ++i) {
    struct sigaction former {};
    (void)::sigaction(kKeeperSignals[i], &dfl, &former);
    ignored[i] = former.sa_handler == SIG_IGN;
  }

  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(report_fd, errno);
    ::_exit(kFailedStatus);
  }
  if (::getppid() != starter) ::_exit(kFailedStatus);  // our process is gone already

  // The program's streams become 0 to 2, the report pipe 3 (closed when the program runs);
  // nothing else of our process stays open here.
  if (::dup2(launch.stdin_fd, 0) < 0 || ::dup2(launch.stdout_fd, 1) < 0 || ::dup2(launch.stderr_fd, 2) < 0 ||
      (report_fd != 3 && ::dup3(report_fd, 3, O_CLOEXEC) < 0)) {
    report(report_fd, errno);
    ::_exit(kFailedStatus);
  }
  ::closefrom(4);

  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program < 0) {
    report(3, errno);
    ::_exit(kFailedStatus);
  }
  if (program == 0) run_program(launch, self, ignored);
  (void)::setpgid(program, program);
  for (int fd = 0; fd <= 3; ++fd) ::close(fd);

  const bool told_to_stop = wait_for_program(program);
  // The program is not reaped yet, so its process group id is still its own.
  (void)::kill(-program, SIGKILL);
  if (told_to_stop) (void)::kill(program, SIGKILL);
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(program, &status, 0);
  } while (r < 0 && errno == EINTR);
  end_everything_below(self);

  if (r == program && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  (void)::kill(self, SIGKILL);  // the program was ended by a signal: so is the keeper
  ::_exit(kFailedStatus);
}

// Blocks every signal of the calling thread while it lives.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

std::expected<pid_t, int> start_keeper(const KeeperLaunch& launch) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  const int report_read = fds[0];
  const int report_write = fds[1];
  const pid_t starter = ::getpid();
  pid_t keeper = -1;
  int fork_error = 0;
  {
    // The keeper starts with every signal blocked, so a stop can never come before it
    // waits for one.
    AllSignalsBlocked blocked;
    keeper = ::fork();
    if (keeper == 0) run_keeper(launch, report_write, starter);
    fork_error = errno;
  }
  ::close(report_write);
  if (keeper < 0) {
    ::close(report_read);
    return std::unexpected(fork_error);
  }
  // End of file: the program runs. An errno: a step before it failed.
  int err = 0;
  ssize_t n = 0;
  do {
    n = ::read(report_read, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report_read);
  if (n != static_cast<ssize_t>(sizeof err)) return keeper;
  while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(err);
}

}  // namespace kf_core::util::detail
