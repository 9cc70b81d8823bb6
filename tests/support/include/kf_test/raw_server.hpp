#pragma once
// A one-thread HTTP/1.1 server on 127.0.0.1 for byte-level answers: it reads each
// request's head and its Content-Length body, records them, writes the canned answer bytes
// and closes (or holds the connection open until the server is destroyed). Also serves as
// a forward proxy: it records the absolute-form request line or CONNECT line it receives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kf_test {

class RawServer {
 public:
  struct Answer {
    std::string bytes;  // written as they are, right after the request was read
    bool hold = false;  // keep the connection open afterwards instead of closing it
  };

  explicit RawServer(Answer answer);
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer();

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Requests (head and body) read so far, in order.
  std::vector<std::string> requests() const;
  // Waits (bounded) until at least n requests were read.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void run();
  void serve(int fd);

  Answer answer_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// "HTTP/1.1 <status line>\r\nContent-Length: <n>\r\n<extra headers>\r\n<body>".
std::string http_answer(std::string_view status_line, std::string_view body, std::string_view extra_headers = "");

}  // namespace kf_test
