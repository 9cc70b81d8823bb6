/*
 * Runs a program with the given text on its standard input and collects its standard output, all
 * within one deadline. The work goes in three steps: spawn the child on two pipes, move data both
 * ways in a poll loop until the output ends, then reap the child. Standard error is not
 * redirected. A child that fails still yields a result with its exit status; the error string is
 * for pipes, spawning and the deadline. argv must hold at least the program name.
 */
#include "kf_test/run_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kf_core/util/unique_fd.hpp"

extern char** environ;

namespace kf_test {
namespace {

using Fd = kf_core::util::UniqueFd;

}  // namespace

std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const std::string& input,
                                                  std::chrono::milliseconds deadline) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the pipe ends themselves out of the child, which gets only the copies on 0
  // and 1. If it inherited the write end of its own input, it would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  // A child that exits early must turn our writes into EPIPE, not end the test process;
  // the child itself starts with the default disposition.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  std::vector<char*> args;
  // The pointers lead into argv's strings, which outlive the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The spawn call returns its error number instead of setting errno.
  if (rc != 0) return std::unexpected("spawn " + argv[0] + ": " + std::strerror(rc));
  // The parent has to drop the child's ends. While it held out_write, reading the output would
  // never reach the end.
  in_read.reset();
  out_write.reset();
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);

  const auto end = std::chrono::steady_clock::now() + deadline;
  ChildResult result;
  std::size_t written = 0;
  // With nothing to send, closing at once gives the child an immediate end of input.
  if (input.empty()) in_write.reset();
  bool timed_out = false;
  while (out_read.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
    // Once the input is closed its entry is left out, and only the output is polled.
    const int nfds = in_write.get() >= 0 ? 2 : 1;
    if (::poll(fds, nfds, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (nfds == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The write does not block and may take only part of the input. Going back to poll in
      // between lets the output be read too, so a child stuck on a full output pipe cannot
      // deadlock with this side.
      const ssize_t n = ::write(in_write.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A child that has stopped reading its input may still produce output, so only the input is
      // given up.
      if (n < 0 && errno != EAGAIN && errno != EINTR) in_write.reset();
      if (written == input.size()) in_write.reset();
    }
    // A pipe whose writer is gone may report only POLLHUP. The read then returns 0, which closes
    // out_read and ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::read(out_read.get(), buf, sizeof(buf));
      if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) out_read.reset();
    }
  }
  in_write.reset();
  out_read.reset();
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  for (;;) {
    // A killed child is waited for without limit. Otherwise the child may have closed its output
    // and still be running, so it is checked every 10 ms until the deadline, then killed and
    // reaped by the blocking wait.
    const pid_t done = ::waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && std::chrono::steady_clock::now() >= end) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    if (done == 0) ::usleep(10000);
  }
  if (timed_out) return std::unexpected("child did not finish within the deadline");
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace kf_test
