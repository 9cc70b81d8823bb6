#include "agent_relay/relay_peer_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "kf_core/net/http_client.hpp"

extern char** environ;

namespace agent_relay_test {

namespace {

using Clock = std::chrono::steady_clock;

std::string peers_dir() {
  if (const char* dir = std::getenv("KF_TEST_PEERS_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::string(KF_SOURCE_DIR) + "/tests/peers";
}

}  // namespace

RelayPeerProcess::RelayPeerProcess() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string node = "node";
  std::string script = peers_dir() + "/relay-peer.mjs";
  char* argv[] = {node.data(), script.data(), nullptr};
  const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_fd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    failure_ = "cannot start node";
    return;
  }
  const auto line = next_line(std::chrono::seconds(20));
  if (!line) {
    failure_ = "relay peer did not report its port";
    return;
  }
  const auto first = nlohmann::json::parse(*line, nullptr, false);
  if (first.is_object() && first.contains("port") && first["port"].is_number_unsigned()) {
    port_ = first["port"].get<std::uint16_t>();
  } else {
    failure_ = "unexpected first line from the relay peer: " + *line;
  }
}

RelayPeerProcess::~RelayPeerProcess() {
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
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> RelayPeerProcess::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return std::nullopt;
    }
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json RelayPeerProcess::control(const nlohmann::json& command) {
  kf_core::net::HttpClient client;
  client.user_agent = "relay-peer-test";
  client.connect_timeout = std::chrono::seconds(5);
  client.http_timeout = std::chrono::seconds(10);
  kf_core::net::http::Request request;
  request.method = kf_core::net::http::Method::Post;
  request.json_body(command);
  auto response = client.request(base_url() + "/control", std::move(request));
  if (!response) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

std::optional<nlohmann::json> RelayPeerProcess::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                         std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (std::size_t next = from;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (auto line = next_line(left)) {
      auto value = nlohmann::json::parse(*line, nullptr, false);
      if (!value.is_discarded()) events_.push_back(std::move(value));
    }
  }
}

std::optional<nlohmann::json> RelayPeerProcess::wait_event(const std::string& kind, std::chrono::milliseconds timeout,
                                                           std::size_t from) {
  return wait_for([&](const nlohmann::json& e) { return e.value("event", "") == kind; }, timeout, from);
}

void RelayPeerProcess::drain(std::chrono::milliseconds timeout) {
  (void)wait_for([](const nlohmann::json&) { return false; }, timeout, events_.size());
}

std::size_t RelayPeerProcess::count(const std::string& kind) const {
  std::size_t n = 0;
  for (const auto& e : events_) n += e.value("event", "") == kind ? 1 : 0;
  return n;
}

}  // namespace agent_relay_test
