/*
 * Gives tests a loopback server they control byte by byte. RawPeer accepts connections on a thread
 * of its own and runs the handler on them one after another, passing each a PeerConn whose reads
 * are bounded by a timeout. The connections share RawPeer's stop flag, so destroying it also cuts
 * short a read that a handler waits in. The functions at the end build on PeerConn to answer a
 * WebSocket upgrade and to write and read single frames.
 */
#include "kf_test/raw_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kf_core/net/ws.hpp"
#include "kf_core/util/ascii.hpp"

namespace kf_test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is readable; false on timeout, or as soon as the stop flag is set (looked
// at every 50 ms).
bool wait_readable(int fd, Clock::time_point deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop && stop->load()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The cap of 50 also keeps the value within an int when the deadline is time_point::max().
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    // A hang-up or socket error counts as readable too; the recv that follows then reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool PeerConn::wait_readable(Clock::time_point deadline) const { return kf_test::wait_readable(fd_.get(), deadline, stop_); }

// Reads one byte at a time so that nothing behind the terminator is consumed; what the client sent
// after it stays in the socket for the next read. On a timeout or a closed connection the result
// is what came so far, without the terminator at its end.
std::string PeerConn::read_until(std::string_view terminator, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string out;
  while (!out.ends_with(terminator)) {
    if (!wait_readable(deadline)) break;
    char c;
    const ssize_t n = ::recv(fd_.get(), &c, 1, 0);
    if (n <= 0) break;
    out.push_back(c);
  }
  return out;
}

// A result shorter than n means the connection ended or the time ran out; the timeout covers the
// whole read.
std::string PeerConn::read_exact(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string out;
  out.resize(n);
  std::size_t have = 0;
  while (have < n) {
    if (!wait_readable(deadline)) break;
    const ssize_t r = ::recv(fd_.get(), out.data() + have, n - have, 0);
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  out.resize(have);
  return out;
}

// The end of the stream and a timeout both simply end the result, so the caller cannot tell them
// apart.
std::string PeerConn::read_to_end(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string out;
  char buf[16384];
  for (;;) {
    if (!wait_readable(deadline)) break;
    const ssize_t r = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

bool PeerConn::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that could end the tests.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes one direction only: the client sees the end of the data, while reads here still work.
void PeerConn::shutdown_write() { ::shutdown(fd_.get(), SHUT_WR); }

RawPeer::RawPeer(Handler handler, int connections, bool ipv6) : ipv6_(ipv6) {
  listen_fd_ = kf_core::util::UniqueFd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen_fd_) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ipv6) {
    // The port stays 0, which lets the system pick a free one; getsockname then tells which.
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin6_port);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Listening starts before the constructor returns, so a client may connect at once and waits in
  // the backlog until the thread accepts it.
  if (::listen(listen_fd_.get(), 16) != 0) throw std::runtime_error("listen");

  // The handler runs on this thread, so an exception that escapes it would terminate the whole
  // test process.
  thread_ = std::thread([this, handler = std::move(handler), connections] {
    for (int i = 0; connections == kUntilDestroyed || i < connections; ++i) {
      // With a fixed count, each accept gets a fresh 20 seconds; with kUntilDestroyed only the
      // stop flag or an error ends the wait.
      const auto deadline = connections == kUntilDestroyed ? Clock::time_point::max() : Clock::now() + 20s;
      if (!wait_readable(listen_fd_.get(), deadline, &stop_)) break;
      const int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      PeerConn conn(fd, &stop_);
      handler(conn);
    }
  });
}

RawPeer::~RawPeer() {
  // The flag must be set before joining, or the join would last until the thread's own waits ran
  // out, which with kUntilDestroyed may be never.
  stop_ = true;
  join();
}

// May be called before the destructor, whose own join then does nothing. It does not set the stop
// flag, so it waits for the connections to be served or time out.
void RawPeer::join() {
  if (thread_.joinable()) thread_.join();
}

std::string RawPeer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://" + (ipv6_ ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port_) +
         std::string(path);
}

std::string header_value(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    // The colon's position must equal the name's length: for "Host: a" and "host" both are 4, and
    // the value is "a". The first match wins, and a missing header gives the same "" as an empty
    // one.
    if (colon != std::string_view::npos && colon == name.size()) {
      if (kf_core::util::ascii_iequals(line.substr(0, colon), name)) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return std::string(v);
      }
    }
    pos = end + 2;
  }
  return "";
}

// Reads no further than the blank line, so a frame sent right behind the request is still there
// for read_client_frame(). Each extra header must end with its own "\r\n", as the one added here
// closes the response head.
std::string accept_websocket(PeerConn& conn, std::string_view extra_response_headers) {
  const std::string head = conn.read_until("\r\n\r\n");
  const std::string key = header_value(head, "Sec-WebSocket-Key");
  conn.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             kf_core::net::expected_accept(key) + "\r\n" + std::string(extra_response_headers) + "\r\n");
  return head;
}

std::string ws_frame(std::uint8_t opcode, std::string_view payload, bool fin, std::optional<std::uint32_t> mask) {
  std::string out;
  // A final frame with opcode 1 starts with 0x81. The opcode is not cut to four bits, so 0x41 also
  // sets a reserved bit and gives 0xC1.
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint8_t mask_bit = mask ? 0x80 : 0;
  const std::size_t n = payload.size();
  // The length takes the shortest form, high byte first: 125 fits in the second byte, 300 becomes
  // 126, 0x01, 0x2C, and anything above 65535 becomes 127 and eight bytes.
  if (n <= 125) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF));
  }
  std::string body(payload);
  if (mask) {
    // The mask goes out high byte first, so 0x01020304 is sent as 01 02 03 04, and payload byte i
    // is XORed with key byte i % 4.
    const std::uint8_t key[4] = {static_cast<std::uint8_t>(*mask >> 24), static_cast<std::uint8_t>(*mask >> 16),
                                 static_cast<std::uint8_t>(*mask >> 8), static_cast<std::uint8_t>(*mask)};
    out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
  }
  return out + body;
}

// When a part is cut short the frame comes back with `complete` not set and the fields read up to
// then. The timeout applies to each part separately, up to four reads.
ClientFrame read_client_frame(PeerConn& conn, std::chrono::milliseconds timeout) {
  ClientFrame f;
  const std::string h = conn.read_exact(2, timeout);
  if (h.size() < 2) return f;
  f.first = static_cast<std::uint8_t>(h[0]);
  f.masked = (static_cast<std::uint8_t>(h[1]) & 0x80) != 0;
  std::uint64_t len = static_cast<std::uint8_t>(h[1]) & 0x7F;
  f.length_bytes = 1;
  // 126 and 127 are not lengths but announce two or eight more bytes, so length_bytes ends up as
  // 1, 3 or 9. The bytes 0x01 0x2C give 300.
  if (len >= 126) {
    const std::size_t ext = len == 126 ? 2 : 8;
    const std::string e = conn.read_exact(ext, timeout);
    if (e.size() < ext) return f;
    len = 0;
    for (char c : e) len = (len << 8) | static_cast<std::uint8_t>(c);
    f.length_bytes = 1 + ext;
  }
  std::string key(4, '\0');
  if (f.masked) {
    key = conn.read_exact(4, timeout);
    if (key.size() < 4) return f;
  }
  f.payload = conn.read_exact(static_cast<std::size_t>(len), timeout);
  if (f.payload.size() < len) return f;
  if (f.masked)
    for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  f.complete = true;
  return f;
}

}  // namespace kf_test
