// HTTP requests against an in-process raw TCP peer: the bytes the server sees, and how
// heads and bodies of every shape come back.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "kf_core/net/conn.hpp"
#include "kf_core/net/http.hpp"
#include "kf_core/net/http_client.hpp"
#include "kf_test/test_client.hpp"
#include "kf_test/raw_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace http = kf_core::net::http;
using kf_core::error::Error;
using kf_core::error::IoError;
using kf_core::net::HttpClient;
using kf_test::PeerConn;
using kf_test::RawPeer;

using kf_test::test_client;

// A peer that reads the request head (and body of `body_len` bytes) and answers `reply`,
// then closes unless keep_open.
struct Answer {
  std::string reply;
  bool keep_open = false;
};

// Runs one request against a fresh peer and returns what the client made of the reply. The handler
// fills `request` while the client call is running, so join() has to come before the copy into
// `seen`. The error is handed back untouched, which lets the tables below check successes and
// failures alike.
std::expected<http::Response, Error> exchange(const Answer& answer, std::string* seen = nullptr,
                                              HttpClient client = test_client()) {
  std::string request;
  RawPeer peer([&](PeerConn& c) {
    request = c.read_until("\r\n\r\n");
    c.write(answer.reply);
    // With the connection held open, the client has to find the end of the body from the reply
    // itself, by its length, its last chunk or its status. A client that waits for the close would
    // be stuck here.
    if (answer.keep_open) {
      c.read_to_end(10s);  // holds the connection until the client is done
    }
  });
  auto result = client.request(peer.url("http", "/p?q=1"), http::Request{});
  peer.join();
  if (seen) *seen = request;
  return result;
}

TEST(HttpExchange, RequestBytesOnTheWire) {
  std::string seen;
  RawPeer peer([&](PeerConn& c) {
    seen = c.read_until("\r\n\r\n");
    // read_until stops at the blank line, so the body is fetched separately. {"deviceId":"d1"} is
    // 17 bytes long, the same number as in the expected Content-Length; a change to the body has
    // to change both.
    seen += c.read_exact(17);
    c.write("HTTP/1.1 204 No Content\r\n\r\n");
  });
  http::Request req;
  req.method = http::Method::Post;
  req.header("Authorization", "Bearer abc");
  kf_core::util::json::OrderedValue body;
  body["deviceId"] = "d1";
  req.json_body(body);
  auto resp = test_client().request(peer.url("http", "/v1/assistant/agent-relay/token"), std::move(req));
  peer.join();
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->status, 204);
  // The whole request is compared, so the order counts: the client's own headers, then the
  // caller's, then the content type added by json_body, and the length last.
  EXPECT_EQ(seen, "POST /v1/assistant/agent-relay/token HTTP/1.1\r\n"
                  "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"
                  "User-Agent: kelpforge-cli/0.1.0\r\n"
                  "Accept: */*\r\n"
                  "Connection: close\r\n"
                  "Authorization: Bearer abc\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: 17\r\n"
                  "\r\n"
                  "{\"deviceId\":\"d1\"}");
}

TEST(HttpExchange, Ipv6LiteralHost) {
  // Held by pointer because construction may throw and the peer must outlive the try block. Where
  // ::1 cannot be used the test is skipped, and the skip returns, so the pointer is set for the
  // code below.
  std::unique_ptr<RawPeer> peer;
  std::string seen;
  try {
    peer = std::make_unique<RawPeer>(
        [&](PeerConn& c) {
          seen = c.read_until("\r\n\r\n");
          c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        1, true);
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto resp = test_client().request(peer->url("http", "/x"), http::Request{});
  peer->join();
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->body, "ok");
  // The brackets of the literal belong in the Host header; without them the port could not be told
  // from the address.
  EXPECT_NE(seen.find("Host: [::1]:" + std::to_string(peer->port()) + "\r\n"), std::string::npos) << seen;
}

TEST(HttpExchange, HeadsAndBodies) {
  struct Case {
    std::string name;
    Answer answer;
    std::uint16_t status;
    // Compared as an ordered list of pairs, so repeated names, the spelling as received and the
    // order all have to match. Values arrive trimmed: "  +4 " is expected as "+4".
    http::Headers headers;
    std::string body;
  };
  // The rows show how the end of a body is chosen. Chunked coding comes first, then the first
  // Content-Length if it can be read, then the close of the connection. So "x1" lets the body run
  // to the close, while "+4" cuts "abcdef" to "abcd". With "gzip, CHUNKED" just the chunk framing
  // is removed. Lines without a colon, trailers and the headers of interim answers do not appear
  // in the result. After a 101 the body stays empty, although "rest" follows on the open
  // connection.
  const Case cases[] = {
      {"bare head", {"HTTP/1.1 200 OK\r\n\r\n"}, 200, {}, ""},
      {"no reason phrase", {"HTTP/1.1 200\r\n\r\n"}, 200, {}, ""},
      {"odd status", {"HTTP/1.1 999 Whatever\r\n\r\nrest"}, 999, {}, "rest"},
      {"3xx is returned as is", {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"}, 302, {{"Location", "/x"}, {"Content-Length", "0"}}, ""},
      {"body to the end", {"HTTP/1.1 200 OK\r\nX: a: b\r\nnocolon\r\n\r\nall of it"}, 200, {{"X", "a: b"}}, "all of it"},
      {"cut at content-length", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"}, 200, {{"Content-Length", "3"}}, "abc"},
      {"only the first content-length", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcdef"}, 200,
       {{"Content-Length", "2"}, {"Content-Length", "4"}}, "ab"},
      {"unreadable content-length counts as none", {"HTTP/1.1 200 OK\r\nContent-Length: x1\r\n\r\nabcdef"}, 200,
       {{"Content-Length", "x1"}}, "abcdef"},
      {"plus content-length", {"HTTP/1.1 200 OK\r\ncontent-length:  +4 \r\n\r\nabcdef"}, 200, {{"content-length", "+4"}}, "abcd"},
      {"chunked wins over content-length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"},
       200, {{"Content-Length", "2"}, {"Transfer-Encoding", "gzip, CHUNKED"}}, "hello"},
      {"chunked trailers", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"}, 200,
       {{"Transfer-Encoding", "chunked"}}, "abc"},
      {"keep-alive with content-length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true}, 200,
       {{"Content-Length", "5"}}, "hello"},
      {"keep-alive with chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", true}, 200,
       {{"Transfer-Encoding", "chunked"}}, "hi"},
      {"keep-alive 204", {"HTTP/1.1 204 No Content\r\n\r\n", true}, 204, {}, ""},
      // Interim answers are passed over; the final one counts.
      {"100 Continue first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 200,
       {{"Content-Length", "2"}}, "ok"},
      {"103 Early Hints first",
       {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\nHTTP/1.1 201 Created\r\n\r\nmade"}, 201, {},
       "made"},
      {"several interim answers", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                                   "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\nnone"}, 404, {}, "none"},
      {"101 is final", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nrest", true}, 101, {{"Upgrade", "x"}}, ""},
  };
  for (const auto& c : cases) {
    auto resp = exchange(c.answer);
    // Leaves the whole test, so rows after a failed exchange are not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_TRUE(resp.has_value()) << c.name << ": " << resp.error().message();
    EXPECT_EQ(resp->status, c.status) << c.name;
    EXPECT_EQ(resp->headers, c.headers) << c.name;
    EXPECT_EQ(resp->body, c.body) << c.name;
  }
}

TEST(HttpExchange, Failures) {
  struct Case {
    std::string name;
    Answer answer;
    std::string want;
  };
  // The host in the texts comes without its port. The rows with keep_open set must fail on the
  // bytes already received, as no close follows to end the read. In the others the close is part
  // of the case: a chunk that promises 5 bytes and delivers "hel" shows its shortage when the
  // stream ends.
  const Case cases[] = {
      {"closed before blank line", {"HTTP/1.1 200 OK\r\nX: 1\r\n"}, "invalid response from 127.0.0.1: connection closed before headers complete"},
      {"closed at once", {""}, "invalid response from 127.0.0.1: connection closed before headers complete"},
      {"bad status line", {"HTTX/1.1 200\r\n\r\n"}, "invalid response from 127.0.0.1: bad status line: \"HTTX/1.1 200\""},
      {"two spaces", {"HTTP/1.1  200 OK\r\n\r\n"}, "invalid response from 127.0.0.1: bad status line: \"HTTP/1.1  200 OK\""},
      {"body shorter than content-length", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, "invalid response from 127.0.0.1: response body truncated"},
      {"chunk cut short", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"}, "invalid response from 127.0.0.1: chunk longer than buffer"},
      {"chunk without last chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}, "invalid response from 127.0.0.1: truncated chunk size"},
      {"bad chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\ng\r\n", true}, "invalid response from 127.0.0.1: bad chunk size"},
      {"endless interim answers", {[] {
                                      std::string many;
                                      // Three interim answers pass in the table above. Here 17 of
                                      // them are refused even though a valid final answer follows,
                                      // so a server cannot keep the client reading for ever.
                                      for (int i = 0; i < 17; ++i) many += "HTTP/1.1 103 Early Hints\r\n\r\n";
                                      return many + "HTTP/1.1 200 OK\r\n\r\n";
                                    }()},
       "invalid response from 127.0.0.1: too many interim responses"},
      {"closed after an interim answer", {"HTTP/1.1 100 Continue\r\n\r\n"}, "invalid response from 127.0.0.1: connection closed before headers complete"},
      {"missing CRLF after chunk", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n", true}, "invalid response from 127.0.0.1: missing CRLF after chunk"},
  };
  for (const auto& c : cases) {
    auto resp = exchange(c.answer);
    ASSERT_FALSE(resp.has_value()) << c.name;
    EXPECT_EQ(resp.error().message(), c.want) << c.name;
  }
}

std::string head_of_size(std::size_t total) {
  std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
  // Fills the head up to exactly `total` bytes; the 4 is the closing CRLF CRLF appended next. The
  // fixed text before the padding takes 24 bytes, so `total` must be at least 28, or the unsigned
  // subtraction wraps round.
  head.append(total - head.size() - 4, 'p');
  head += "\r\n\r\n";
  EXPECT_EQ(head.size(), total);
  return head;
}

TEST(HttpExchange, HeadCap) {
  // Marks the exact boundary, with the blank line counted in: heads of 65536 and 65537 bytes are
  // accepted, and the one of 65538 bytes further down is refused. The "body" behind the head shows
  // that bytes read along with a large head are not lost.
  for (std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
    auto resp = exchange({head_of_size(size) + "body"});
    ASSERT_TRUE(resp.has_value()) << size << ": " << resp.error().message();
    EXPECT_EQ(resp->body, "body");
    // 28 is the 17 bytes of the status line with its CRLF, the 7 of "X-Pad: " and the 4 at the
    // end. A head of 65536 bytes therefore holds a value of 65508.
    EXPECT_EQ(resp->headers.at(0).second.size(), size - 28);
  }
  auto resp = exchange({head_of_size(65538) + "body"});
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message(), "invalid response from 127.0.0.1: response headers exceeded 64 KiB");
}

TEST(HttpExchange, BodyCapCutsWithoutError) {
  HttpClient client = test_client();
  const std::size_t cap = 16 * 1024 * 1024;
  // The sizes below are built from this number, so a changed default should fail here and not in a
  // confusing way later.
  ASSERT_EQ(client.max_body_bytes, cap);
  std::string body(cap + 1, 'b');
  // The one byte beyond the cap is marked, so finding 'Z' in the result would mean that the wrong
  // part was kept.
  body.back() = 'Z';
  // Covers both ways to end a body. With a length of cap + 1 the peer keeps the connection open,
  // so the client has to stop reading at the cap by itself; without a length the peer closes after
  // the last byte. Either way the result is a success with a shortened body, so callers get no
  // error to tell them of the cut.
  for (const bool with_length : {false, true}) {
    const std::string head = with_length ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n"
                                         : "HTTP/1.1 200 OK\r\n\r\n";
    auto resp = exchange({head + body, with_length}, nullptr, client);
    ASSERT_TRUE(resp.has_value()) << resp.error().message();
    ASSERT_EQ(resp->body.size(), cap);
    EXPECT_EQ(resp->body.find('Z'), std::string::npos);
  }
}

TEST(HttpExchange, ReadTimeoutIsATransportTimeout) {
  HttpClient client = test_client();
  // Far shorter than the 3 s for which the peer stays silent, so the client's limit is the one
  // that runs out.
  client.http_timeout = 200ms;
  for (const bool during_body : {false, true}) {
    RawPeer peer([&](PeerConn& c) {
      c.read_until("\r\n\r\n");
      if (during_body) c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      c.read_to_end(3s);
    });
    auto resp = client.request(peer.url("http"), http::Request{});
    ASSERT_FALSE(resp.has_value());
    const auto* t = resp.error().get<Error::Transport>();
    ASSERT_NE(t, nullptr) << resp.error().message();
    // The context tells how far the exchange got: the host while the head is awaited, "response
    // body" once the head is complete. In the second round 3 of 10 announced bytes arrive before
    // the silence.
    EXPECT_EQ(t->context, during_body ? "response body" : "127.0.0.1");
    EXPECT_TRUE(resp.error().is_timeout()) << resp.error().message();
  }
}

TEST(HttpExchange, ClientRefusals) {
  // Nothing listens on this port: a refusal checked before connecting shows as Msg.
  RawPeer closed([](PeerConn&) {}, 0);
  const std::string url = closed.url("http");
  HttpClient client = test_client();

  auto ws = client.request(closed.url("ws"), http::Request{});
  EXPECT_EQ(ws.error().message(), "request() called with a ws/wss URL; use connect_websocket");

  http::Request injected;
  // The expected message names the header but leaves out its value, as an Authorization value is a
  // credential that should not end up in logs.
  injected.header("Authorization", "Bearer x\r\nHost: evil");
  auto inj = client.request(url, std::move(injected));
  EXPECT_EQ(inj.error().message(), "invalid value for HTTP header Authorization: CR, LF or NUL");

  auto bad = client.request("nope", http::Request{});
  EXPECT_EQ(bad.error().message(), "invalid URL (missing scheme): nope");
}

TEST(HttpExchange, ConnectionRefusedIsTransportWithHost) {
  // The inner block lets a peer obtain a free port and then gives it up, so the connection attempt
  // meets a port where nobody listens.
  int port = 0;
  {
    RawPeer gone([](PeerConn&) {}, 0);
    port = gone.port();
  }
  auto resp = test_client().request("http://127.0.0.1:" + std::to_string(port) + "/", http::Request{});
  ASSERT_FALSE(resp.has_value());
  const auto* t = resp.error().get<Error::Transport>();
  ASSERT_NE(t, nullptr) << resp.error().message();
  EXPECT_EQ(t->context, "127.0.0.1");
  // The kind is read from the wrapped error, which shows that the cause can still be examined in
  // code and not just in the text.
  EXPECT_EQ(t->source.kind(), IoError::Kind::ConnectionRefused);
  EXPECT_EQ(resp.error().message(), "failed to reach 127.0.0.1: Connection refused (os error 111)");
}

TEST(HttpExchange, EveryAddressIsTried) {
  // "localhost" may resolve to ::1 first; the peer listens on 127.0.0.1 only.
  RawPeer peer([](PeerConn& c) {
    c.read_until("\r\n\r\n");
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  auto resp = test_client().request("http://localhost:" + std::to_string(peer.port()) + "/", http::Request{});
  ASSERT_TRUE(resp.has_value()) << resp.error().message();
  EXPECT_EQ(resp->body, "ok");
}

TEST(HttpExchange, SocketsAreCloseOnExecWithNoDelayAndTimeouts) {
  RawPeer peer([](PeerConn& c) { c.read_to_end(5s); });
  auto url = kf_core::net::url::Url::parse(peer.url("http"));
  // The last two arguments differ so that the checks below can tell them apart: the 1500 ms should
  // appear in the socket options, not the 5 s.
  auto stream = kf_core::net::conn::connect(nullptr, *url, 5s, 1500ms);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  const int fd = stream->native_handle();
  // Without this flag the descriptor would stay open in programs started by exec.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  // Nagle's algorithm has to be off, or small writes may wait for the acknowledgement of earlier
  // ones.
  EXPECT_NE(nodelay, 0);
  timeval tv{};
  len = sizeof tv;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  // 1500 ms splits into 1 s and 500000 microseconds; a conversion to whole seconds would lose the
  // half.
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 1);
}

}  // namespace
