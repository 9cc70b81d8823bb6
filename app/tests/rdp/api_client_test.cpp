// The API client of a command call: its base URL, and the service's answers as the page
// sees them once a command has converted the client's error.

#include "rdp/api_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "kf_core/env.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::api_client {
namespace {

using error::RdpError;
using nlohmann::json;

// Answers one connection on 127.0.0.1 with the given bytes after reading the request head.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{conn, POLLIN, 0};
      if (::poll(&c, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    ::send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
  }

  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Keeps any proxy of the machine's environment out of the loopback exchanges.
class DirectConnections {
 public:
  DirectConnections() {
    if (const char* old = std::getenv("NO_PROXY")) old_ = old;
    ::setenv("NO_PROXY", "*", 1);
  }
  ~DirectConnections() {
    if (old_) {
      ::setenv("NO_PROXY", old_->c_str(), 1);
    } else {
      ::unsetenv("NO_PROXY");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::string http_answer(std::string_view status_line, std::string_view body) {
  return "HTTP/1.1 " + std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string service_error(std::string_view code, std::string_view message) {
  return json{{"success", false}, {"error", {{"code", code}, {"message", message}}}}.dump();
}

TEST(RdpApiClient, ClientForTokenTalksToTheCompiledInEnvironment) {
  EXPECT_EQ(client_for_token("t").base_url(), kf_core::env::build_api_base_url());
}

TEST(RdpApiClient, ServiceAnswersAsThePageSeesThem) {
  struct Case {
    std::string answer;
    json want;
  };
  const Case cases[] = {
      {http_answer("404 Not Found", service_error("NOT_FOUND", "no such host")),
       {{"code", "NOT_FOUND"},
        {"message", "api error (NOT_FOUND): no such host"},
        {"hint", "The host is no longer available. Return to the device picker and pick a different host."}}},
      {http_answer("200 OK", service_error("UNAUTHORIZED", "expired")),
       {{"code", "UNAUTHORIZED"},
        {"message", "api error (UNAUTHORIZED): expired"},
        {"hint", "Your session expired. Sign in again."}}},
      {http_answer("409 Conflict", service_error("conflict", "busy")),
       {{"code", "conflict"},
        {"message", "api error (conflict): busy"},
        {"hint", "Another concurrent request is in progress. Wait a second and retry."}}},
      {http_answer("409 Conflict", service_error("CONFLICT", "busy")),
       {{"code", "CONFLICT"},
        {"message", "api error (CONFLICT): busy"},
        {"hint", "Retry. If the problem persists, contact your admin or support."}}},
      {http_answer("400 Bad Request", service_error("", "m")),
       {{"code", ""}, {"message", "api error (): m"}, {"hint", "Retry. If the problem persists, contact your admin or support."}}},
      {http_answer("502 Bad Gateway", "<html>down</html>"),
       {{"code", "network_error"},
        {"message", "network error: api: HTTP 502 Bad Gateway: <html>down</html>"},
        {"hint", std::string(RdpError(RdpError::Network{""}).hint())}}},
      {http_answer("200 OK", R"({"success":true,"data":null})"),
       {{"code", "network_error"},
        {"message", "network error: api: success=true but no data field"},
        {"hint", std::string(RdpError(RdpError::Network{""}).hint())}}},
  };
  DirectConnections direct;
  for (const Case& c : cases) {
    OneShotServer server(c.answer);
    auto ended = kelpforge_rdp_session::api_client::ApiClient(server.base_url(), "t")
                     .session_end("s-1", "done", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(ended) << c.want.dump();
    EXPECT_EQ(RdpError::from(std::move(ended.error())).to_json(), c.want);
  }
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::api_client
