/*
 * Runs a Node script as a child process and exchanges lines of JSON with it over two pipes:
 * commands go to its standard input, while acknowledgements and reports of received requests come
 * back on its standard output. The constructor takes the port from the first JSON line, and after
 * that control() and next_request() share one reader, next_line(). Since a request report can
 * arrive ahead of an acknowledgement, control() sets such reports aside in pending_requests_ and
 * next_request() hands those out first. Nothing here locks, so one peer belongs to one thread at a
 * time.
 */
#include "api_client/support/api_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <thread>

extern char** environ;

namespace kf_test {

namespace {
using Clock = std::chrono::steady_clock;
}

std::string peers_dir() {
  if (const char* dir = std::getenv("KF_TEST_PEERS_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::string(KF_SOURCE_DIR) + "/tests/peers";
}

ApiPeer::ApiPeer(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);  // a peer that died must fail the write, not end the tests
  int out[2];
  int in[2];
  // Close-on-exec leaves the child only the copies that dup2 puts on its standard streams. If it
  // also inherited in[1], closing in_fd_ would never give it end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    failure_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::vector<std::string> argv_s = {"node", peers_dir() + "/rdp-api-peer.mjs"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers refer into argv_s, which must not change or go away until the spawn call has
  // returned.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  // The parent drops its copies of the child's ends next. While it held out[1], next_line() would
  // never see end of file from a peer that had exited.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  // Stored before rc is checked, so that the destructor closes both descriptors after a failed
  // start too.
  out_fd_ = out[0];
  in_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    failure_ = "cannot start node";
    return;
  }
  const auto first = next_line(std::chrono::seconds(20));
  if (!first || !first->contains("port")) {
    failure_ = "the API peer did not report its port";
    return;
  }
  port_ = first->at("port").get<std::uint16_t>();
}

ApiPeer::~ApiPeer() {
  if (in_fd_ >= 0) ::close(in_fd_);  // the peer exits when its input closes
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Gives the peer five seconds to leave after SIGTERM, then kills it. Either way waitpid()
    // collects it, so no zombie is left behind.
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
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::string ApiPeer::base_url(bool tls) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Sends one command and waits up to ten seconds for the line whose "ack" equals the command's
// "op". The message therefore needs a string under "op". False means that the write failed, the
// output ended or no matching acknowledgement came in time.
bool ApiPeer::control(const nlohmann::json& message) {
  const std::string line = message.dump() + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    // A pipe may take only part of the line, so the loop goes on from the count already written.
    const ssize_t n = ::write(in_fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  const std::string op = message.at("op").get<std::string>();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    auto reply = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!reply) return false;
    if (reply->value("ack", "") == op) return true;
    // Without this, a request reported before the acknowledgement would be lost to next_request().
    if (reply->value("event", "") == "request") pending_requests_.push_back(std::move(*reply));
  }
  return false;
}

std::optional<nlohmann::json> ApiPeer::next_request(std::chrono::milliseconds timeout) {
  if (!pending_requests_.empty()) {
    nlohmann::json first = std::move(pending_requests_.front());
    pending_requests_.erase(pending_requests_.begin());
    return first;
  }
  // One deadline covers the whole wait, so lines that are not request reports use up the timeout
  // instead of restarting it.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!line) return std::nullopt;
    if (line->value("event", "") == "request") return line;
  }
  return std::nullopt;
}

// The settle time starts again after each request. With 200 ms, requests 150 ms apart are all
// collected, and the call returns once 200 ms pass without one.
std::vector<nlohmann::json> ApiPeer::drain_requests(std::chrono::milliseconds settle) {
  std::vector<nlohmann::json> out = std::move(pending_requests_);
  pending_requests_.clear();
  while (auto request = next_request(settle)) out.push_back(std::move(*request));
  return out;
}

std::optional<nlohmann::json> ApiPeer::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before polling because one read can bring several lines, or part of
    // one. From {"a":1}, a newline and {"b" the first object is returned and {"b" stays until its
    // rest arrives.
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      try {
        return nlohmann::json::parse(line);
      } catch (...) {
        continue;  // not one of the peer's JSON lines
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    // After an interrupted poll the loop works out the remaining time afresh, so signals do not
    // stretch the deadline.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

// Headers are [name, value] pairs, and the first match wins if a name is repeated. Comparing the
// sizes first keeps a name from matching a longer one that starts with it.
std::optional<std::string> header_of(const nlohmann::json& request, std::string_view name) {
  for (const auto& pair : request.at("headers")) {
    const std::string key = pair.at(0).get<std::string>();
    if (key.size() == name.size() && ::strncasecmp(key.c_str(), std::string(name).c_str(), key.size()) == 0) {
      return pair.at(1).get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace kf_test
