/*
 * Runs a Node script as a child process and talks to it over two pipes: its standard output brings
 * one JSON line per event, and its standard input is held open only so that closing it tells the
 * child to exit. Construction spawns the child and waits for the line with its port, so check
 * ready() before using base_url(). Later reads go through the same pipe and buffer, each under a
 * deadline, and hand requests out in the order they were printed. Nothing is locked, so use an
 * instance from one thread.
 */
#pragma once
// The Node peer that plays the platform's remote-desktop API service (tests/peers/
// rdp-api-peer.mjs), on 127.0.0.1: started with the test, ended (by its pid) with it. Each
// request it answers comes back as one JSON line {"event":"request","method","url",
// "headers","body"}.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kelpforge_app_lib::rdp_testing {

class RdpApiPeer {
 public:
  using Clock = std::chrono::steady_clock;

  RdpApiPeer() {
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. Without it the child would hold
    // the write end of its own input and never see it close. The dup2 copies made below do not
    // carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::string script = peers_dir() + "/rdp-api-peer.mjs";
    std::string node = "node";
    char* argv[] = {node.data(), script.data(), nullptr};
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_fd_ = out[0];
    in_fd_ = in[1];
    if (rc != 0) {
      // After a failed spawn the pid is unspecified, and the destructor must not wait for or kill
      // some other process.
      pid_ = -1;
      return;
    }
    if (auto first = next_line(std::chrono::seconds(20)); first && first->contains("port")) {
      port_ = first->at("port").get<int>();
    }
  }
  ~RdpApiPeer() {
    if (in_fd_ >= 0) ::close(in_fd_);  // the peer exits when its input closes
    if (pid_ > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      int status = 0;
      // waitpid gives 0 while the child runs; its pid or an error ends the loop. After five
      // seconds the child is killed and then reaped with a blocking wait.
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
  RdpApiPeer(const RdpApiPeer&) = delete;
  RdpApiPeer& operator=(const RdpApiPeer&) = delete;

  bool ready() const { return port_ > 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The next request the peer answered, waited for at most timeout.
  std::optional<nlohmann::json> next_request(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto line = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return std::nullopt;
      if (line->value("event", "") == "request") return line;
    }
    return std::nullopt;
  }

  // Only the received names are lowered, so pass name in lower case. The first match wins.
  static std::optional<std::string> header(const nlohmann::json& request, std::string_view name) {
    for (const auto& pair : request.at("headers")) {
      std::string key = pair.at(0).get<std::string>();
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) return pair.at(1).get<std::string>();
    }
    return std::nullopt;
  }

 private:
  static std::string peers_dir() {
    if (const char* dir = std::getenv("KF_TEST_PEERS_DIR"); dir != nullptr && *dir != '\0') return dir;
    return std::string(KF_SOURCE_DIR) + "/tests/peers";
  }

  std::optional<nlohmann::json> next_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // One read can bring several lines, so the buffer is emptied before polling again. A line
      // that is not JSON is skipped.
      if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
        const std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || out_fd_ < 0) return std::nullopt;
      pollfd p{out_fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      // An interrupted poll starts over with the time that is left, not with the full timeout.
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      char buf[65536];
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  int port_ = 0;
  std::string buffered_;
};

}  // namespace kelpforge_app_lib::rdp_testing
