#include "kf_test/relay_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <thread>

namespace kf_test {

namespace {

using Clock = std::chrono::steady_clock;

// A connected loopback socket, closed when dropped.
class LoopbackSocket {
 public:
  LoopbackSocket(std::uint16_t port, std::chrono::seconds timeout) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    const timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }

  bool send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything until the peer closes; nothing when reading fails first.
  std::optional<std::string> read_to_end() const {
    std::string out;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

// POSTs a JSON body to the peer on loopback and returns the body of its answer, of whatever
// status; nothing when the exchange fails. The peer answers with a Content-Length and closes.
std::optional<std::string> post_json(std::uint16_t port, std::string_view path, const std::string& body) {
  LoopbackSocket socket(port, std::chrono::seconds(10));
  if (!socket.ok()) return std::nullopt;
  std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  if (!socket.send_all(request)) return std::nullopt;
  auto response = socket.read_to_end();
  if (!response || !response->starts_with("HTTP/1.")) return std::nullopt;
  const std::size_t head_end = response->find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  return response->substr(head_end + 4);
}

}  // namespace

RelayPeer::RelayPeer(const std::vector<std::string>& args) : peer_("relay-peer.mjs", args) {}

std::string RelayPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }

nlohmann::json RelayPeer::control(const nlohmann::json& command) {
  if (!peer_.ok()) return nullptr;
  auto body = post_json(peer_.port(), "/control", command.dump());
  if (!body) return nullptr;
  return nlohmann::json::parse(*body, nullptr, false);
}

bool RelayPeer::read_one(std::chrono::milliseconds timeout) {
  auto line = peer_.next_line(timeout);
  if (!line) return false;
  auto value = nlohmann::json::parse(*line, nullptr, false);
  if (!value.is_discarded()) events_.push_back(std::move(value));
  return true;
}

std::optional<nlohmann::json> RelayPeer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                  std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (std::size_t next = from;;) {
    for (; next < events_.size(); ++next) {
      if (match(events_[next])) return events_[next];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!read_one(left)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<nlohmann::json> RelayPeer::wait_event(const std::string& kind, std::chrono::milliseconds timeout,
                                                    std::size_t from) {
  return wait_for([&](const nlohmann::json& e) { return e.value("event", "") == kind; }, timeout, from);
}

std::vector<std::string> RelayPeer::frames(std::size_t count, std::chrono::milliseconds timeout) {
  const auto collect = [&] {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.value("event", "") == "frame") out.push_back(e.value("text", ""));
    }
    return out;
  };
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto out = collect();
    if (out.size() >= count) return out;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return out;
    if (!read_one(left)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void RelayPeer::drain(std::chrono::milliseconds timeout) {
  (void)wait_for([](const nlohmann::json&) { return false; }, timeout, events_.size());
}

std::size_t RelayPeer::count(const std::string& kind) const {
  std::size_t n = 0;
  for (const auto& e : events_) n += e.value("event", "") == kind ? 1 : 0;
  return n;
}

}  // namespace kf_test
