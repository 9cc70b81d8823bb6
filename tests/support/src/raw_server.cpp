#include "kf_test/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kf_test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads into `data` until `done` says enough, the peer closes, the stop flag is set or ten
// seconds pass. Polls in slices so that the flag is seen.
template <class Done>
bool read_until(int fd, std::string& data, const std::atomic<bool>& stop, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done(data)) {
    if (stop.load() || Clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t content_length(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  std::size_t i = at + 17;
  while (i < lower.size() && lower[i] == ' ') ++i;
  std::size_t value = 0;
  std::from_chars(lower.data() + i, lower.data() + lower.size(), value);
  return value;
}

}  // namespace

std::string http_answer(std::string_view status_line, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 ";
  out += status_line;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

RawServer::RawServer(Answer answer) : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : held_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::vector<std::string> RawServer::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

bool RawServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    {
      std::scoped_lock lock(mutex_);
      if (requests_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void RawServer::run() {
  while (!stop_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
  }
}

void RawServer::serve(int fd) {
  std::string data;
  const bool have_head =
      read_until(fd, data, stop_, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
  if (have_head) {
    const std::size_t head_end = data.find("\r\n\r\n") + 4;
    const std::size_t body_length = content_length(std::string_view(data).substr(0, head_end));
    read_until(fd, data, stop_, [&](const std::string& d) { return d.size() >= head_end + body_length; });
    {
      std::scoped_lock lock(mutex_);
      requests_.push_back(data);
    }
    std::size_t sent = 0;
    while (sent < answer_.bytes.size()) {
      const ssize_t n = ::send(fd, answer_.bytes.data() + sent, answer_.bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  if (answer_.hold) {
    held_.push_back(fd);
  } else {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace kf_test
