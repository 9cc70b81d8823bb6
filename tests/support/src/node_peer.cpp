/*
 * Runs a script under Node as a child process and talks to it over two pipes, one line at a time.
 * The first line the script prints must be JSON with its port, which the constructor waits for;
 * later lines are read through next_line() and next_json(). Bytes read beyond a newline stay in
 * buffered_ for the next call. A failed start does not throw but leaves its reason in failure_,
 * and the destructor ends and reaps the child.
 */
#include "kf_test/node_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kf_test {

namespace {
using Clock = std::chrono::steady_clock;
}

// An empty variable counts as unset.
std::string peers_dir() {
  if (const char* dir = std::getenv("KF_TEST_PEERS_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::string(KF_SOURCE_DIR) + "/tests/peers";
}

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args) {
  // A peer that died must fail the write of a control line, not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  // fds carries the peer's output here and in carries control lines to it. O_CLOEXEC keeps the
  // original descriptors out of the child, while the copies made by adddup2 stay open; otherwise
  // the peer would hold a write end of its own input and never see it end.
  int fds[2];
  int in[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    failure_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  // A script given by absolute path is used as it is; other names are looked up in peers_dir().
  std::vector<std::string> argv_s = {"node", script.starts_with('/') ? script : peers_dir() + "/" + script};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ::close(in[0]);
  // The child's ends are closed here by now. A write end of its output left open in this process
  // would keep the end of that stream from ever showing.
  out_fd_ = kf_core::util::UniqueFd(fds[0]);
  in_fd_ = kf_core::util::UniqueFd(in[1]);
  if (rc != 0) {
    // The pid is unspecified after a failed spawn, and the destructor signals whatever is above 0.
    pid_ = -1;
    failure_ = "cannot start node";
    return;
  }
  const auto line = next_line(std::chrono::seconds(20));
  if (!line) {
    failure_ = "node peer did not report its port";
    return;
  }
  try {
    port_ = nlohmann::json::parse(*line).at("port").get<std::uint16_t>();
  } catch (...) {
    failure_ = "unexpected first line from node peer: " + *line;
  }
}

NodePeer::~NodePeer() {
  // Closing the input lets the peer see its end before the signal arrives.
  in_fd_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// A pipe may accept only part of the text, so the loop continues from what is written. After
// false, part of the line may already have gone out.
bool NodePeer::write_line(std::string_view line) {
  if (!in_fd_) return false;
  std::string text(line);
  text += '\n';
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(in_fd_.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The buffer is looked at before the clock, so a complete line is returned even with a zero
// timeout. With "ab\ncd" buffered the call returns "ab" and keeps "cd", which waits there for the
// rest of its line.
std::optional<std::string> NodePeer::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !out_fd_) return std::nullopt;
    pollfd p{out_fd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(out_fd_.get(), buf, sizeof buf);
    if (n <= 0) {
      // At the end of the stream poll answers at once; a short pause keeps callers that
      // wait in a loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return std::nullopt;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

// Lines that are not JSON are skipped, and one deadline covers them all.
std::optional<nlohmann::json> NodePeer::next_json(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Lines already read come first, even when no time is left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = next_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    // The false makes a parse error yield a discarded value instead of an exception.
    auto parsed = nlohmann::json::parse(*line, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
}

}  // namespace kf_test
