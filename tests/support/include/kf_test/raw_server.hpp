#pragma once
// A canned HTTP/1.1 answer on the loopback server: it reads each request's head and its
// Content-Length body, records them, writes the answer bytes and closes (or holds the
// connection open until the server is destroyed). Also serves as a forward proxy: it records
// the absolute-form request line or CONNECT line it receives.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/util/unique_fd.hpp"
#include "kf_test/raw_peer.hpp"

namespace kf_test {

class RawServer {
 public:
  struct Answer {
    std::string bytes;  // written as they are, right after the request was read
    bool hold = false;  // keep the connection open afterwards instead of closing it
  };

  // Throws std::runtime_error when the socket cannot be set up.
  explicit RawServer(Answer answer);
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return peer_.port(); }
  std::string base_url() const { return peer_.url("http", ""); }

  // Requests (head and body) read so far, in order.
  std::vector<std::string> requests() const;
  // Waits (bounded) until at least n requests were read.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void serve(PeerConn& conn);

  const Answer answer_;
  mutable std::mutex mutex_;  // guards requests_
  std::vector<std::string> requests_;
  std::vector<kf_core::util::UniqueFd> held_;  // the server thread's own
  RawPeer peer_;                                // last: its thread stops before the rest goes
};

// "HTTP/1.1 <status line>\r\nContent-Length: <n>\r\n<extra headers>\r\n<body>".
std::string http_answer(std::string_view status_line, std::string_view body, std::string_view extra_headers = "");

}  // namespace kf_test
