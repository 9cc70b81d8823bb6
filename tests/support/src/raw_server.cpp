/*
 * Plays an HTTP server that gives the same prepared answer on each connection and keeps the
 * requests it was sent. The constructor hands serve to the peer as its connection handler; serve
 * reads a head, then as many body bytes as the head announces, and records the request before it
 * writes the answer. A client that has seen its answer can therefore count on the request being
 * recorded. The list is shared with the test's thread, so it is touched only under mutex_.
 */
#include "kf_test/raw_server.hpp"

#include <unistd.h>

#include <charconv>
#include <thread>

#include "kf_core/util/ascii.hpp"

namespace kf_test {

namespace {

std::size_t content_length(std::string_view head) {
  // Header names are case-insensitive, hence the lowering. The leading line break keeps a name
  // such as X-Content-Length from matching.
  const std::string lower = kf_core::util::ascii_lower(head);
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search text: two bytes of line break and 15 of "content-length:".
  std::size_t i = at + 17;
  while (i < lower.size() && lower[i] == ' ') ++i;
  // Stays 0 when no number can be read, which serve treats as a request without a body.
  std::size_t value = 0;
  std::from_chars(lower.data() + i, lower.data() + lower.size(), value);
  return value;
}

}  // namespace

std::string http_answer(std::string_view status_line, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 ";
  out += status_line;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Each extra header must bring its own line break, because the one appended next ends the head.
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

RawServer::RawServer(Answer answer)
    : answer_(std::move(answer)), peer_([this](PeerConn& conn) { serve(conn); }, RawPeer::kUntilDestroyed) {}

std::vector<std::string> RawServer::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

bool RawServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::scoped_lock lock(mutex_);
      if (requests_.size() >= n) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void RawServer::serve(PeerConn& conn) {
  std::string request = conn.read_until("\r\n\r\n");
  if (request.ends_with("\r\n\r\n")) {
    const std::size_t body_length = content_length(request);
    request += conn.read_exact(body_length);
    {
      std::scoped_lock lock(mutex_);
      requests_.push_back(request);
    }
    conn.write(answer_.bytes);
  }
  if (answer_.hold) {
    // The duplicate keeps the connection open even once conn's own descriptor is closed, so the
    // client sees no end of stream after the answer.
    held_.emplace_back(::dup(conn.fd()));
  } else {
    conn.shutdown_write();
  }
}

}  // namespace kf_test
