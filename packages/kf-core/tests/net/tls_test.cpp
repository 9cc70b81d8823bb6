// TLS: certificate and name verification against a test CA, SNI only for DNS names, a
// close without close_notify as an end, and read timeouts that keep a half-received
// TLS record.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kf_core/net/http_client.hpp"
#include "kf_test/node_peer.hpp"
#include "kf_test/test_client.hpp"
#include "kf_test/raw_peer.hpp"
#include "kf_test/test_ca.hpp"
#include "kf_test/tls_peer.hpp"
#include "net/tls.hpp"

namespace {

using namespace std::chrono_literals;
namespace ws = kf_core::net::ws;
namespace http = kf_core::net::http;
using kf_core::error::Error;
using kf_core::net::HttpClient;
using kf_test::NodePeer;
using kf_test::PeerConn;
using kf_test::RawPeer;
using kf_test::TestCa;
using ws::WsMessage;

// Made after the test CA is trusted: the client reads the trust store when it is made.
HttpClient tls_client() { return kf_test::test_client(); }

// Each test here gets two independent CAs, of which only ca_ is ever trusted. hello() starts a
// fresh peer for every certificate, so one case can't pass on a connection or a trust setting left
// by another.
class TlsVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.ok()) << "openssl req failed";
    ASSERT_TRUE(other_ca_.ok());
  }
  // Starts the Node peer with a certificate and asks it for /hello over https.
  std::expected<http::Response, Error> hello(const TestCa::Leaf& leaf, const std::string& host) {
    // The function returns a value, and the fatal ASSERT macros only work in functions returning
    // void, hence EXPECT here.
    EXPECT_TRUE(leaf.ok);
    NodePeer peer("ws-peer.mjs", {"--tls", leaf.cert, leaf.key});
    EXPECT_TRUE(peer.ok()) << peer.failure();
    // It has to be a named object: it stays in force until the return statement has made the
    // client and finished the request, while a temporary would end at its own semicolon.
    const kf_test::ScopedCertFile trust(ca_.ca_cert());
    return tls_client().request("https://" + host + ":" + std::to_string(peer.port()) + "/hello", http::Request{});
  }

  TestCa ca_;
  // It is never handed to ScopedCertFile, so its certificates fail on the issuer alone.
  TestCa other_ca_{"Some Other CA"};
};

// Each certificate carries only one kind of subject entry, so the DNS match and the IP match are
// shown to work separately, without one covering for the other.
TEST_F(TlsVerify, GoodNameAndIpAddress) {
  auto by_name = hello(ca_.issue("named", "DNS:localhost"), "localhost");
  ASSERT_TRUE(by_name.has_value()) << by_name.error().message();
  EXPECT_EQ(by_name->body, "hello");

  auto by_ip = hello(ca_.issue("addressed", "IP:127.0.0.1"), "127.0.0.1");
  ASSERT_TRUE(by_ip.has_value()) << by_ip.error().message();
  EXPECT_EQ(by_ip->body, "hello");
}

TEST_F(TlsVerify, Refusals) {
  struct Case {
    std::string name;
    TestCa::Leaf leaf;
    std::string host;
  };
  const Case cases[] = {
      {"wrong name", ca_.issue("wrong", "DNS:wrong.example"), "localhost"},
      {"IP not in the certificate", ca_.issue("dnsonly", "DNS:localhost"), "127.0.0.1"},
      {"other IP in the certificate", ca_.issue("otherip", "IP:127.0.0.2,DNS:127.0.0.1"), "127.0.0.1"},
      {"untrusted CA", other_ca_.issue("untrusted", "DNS:localhost"), "localhost"},
  };
  for (const auto& c : cases) {
    auto resp = hello(c.leaf, c.host);
    ASSERT_FALSE(resp.has_value()) << c.name;
    const auto* t = resp.error().get<Error::Transport>();
    ASSERT_NE(t, nullptr) << c.name << ": " << resp.error().message();
    EXPECT_EQ(t->context, c.host) << c.name;  // the failure shows while writing the request
    EXPECT_NE(resp.error().message().find("certificate verify failed"), std::string::npos)
        << c.name << ": " << resp.error().message();
  }
}

// The peer is set up by hand because hello() sends a plain HTTPS request. The expected text is the
// specific "hostname mismatch", so a failure to trust the CA would not pass for the name check.
TEST_F(TlsVerify, WebSocketRefusedOnAWrongName) {
  const auto leaf = ca_.issue("wrongws", "DNS:wrong.example");
  NodePeer peer("ws-peer.mjs", {"--tls", leaf.cert, leaf.key});
  ASSERT_TRUE(peer.ok()) << peer.failure();
  const kf_test::ScopedCertFile trust(ca_.ca_cert());
  auto s = tls_client().connect_websocket("wss://localhost:" + std::to_string(peer.port()) + "/", {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().get<Error::Transport>()->context, "localhost");
  EXPECT_NE(s.error().message().find("hostname mismatch"), std::string::npos) << s.error().message();
}

TEST(TlsNames, DnsNameRule) {
  struct Case {
    std::string_view host;
    bool valid;
  };
  // Underscores and one trailing dot are accepted, while empty labels and labels with a hyphen at
  // either end are not. An IPv4 address is refused although its characters would fit a name. The
  // NUL case gives its length of 3 explicitly; built from the literal alone, the view would stop
  // at "a", which is a valid name.
  const Case cases[] = {
      {"localhost", true},  {"api.example.com", true}, {"a-b.c_d.example", true}, {"example.com.", true},
      {"", false},          {".", false},              {"a..b", false},           {"-a.b", false},
      {"a-.b", false},      {"a b", false},            {"a/b", false},            {"127.0.0.1", false},
      {"caf\xC3\xA9.example", false}, {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(kf_core::net::conn::is_valid_dns_name(c.host), c.valid) << c.host;
  // A label may have at most 63 bytes; these two lines sit on either side of that limit.
  EXPECT_TRUE(kf_core::net::conn::is_valid_dns_name(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(kf_core::net::conn::is_valid_dns_name(std::string(64, 'a') + ".b"));
}

// An in-process TLS server for the byte-level cases.
class TlsRaw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    leaf_ = ca_.issue("raw", "DNS:localhost,IP:127.0.0.1");
    ASSERT_TRUE(leaf_.ok);
    server_ = std::make_unique<kf_test::TlsServerContext>(leaf_.cert, leaf_.key);
    ASSERT_TRUE(server_->ok());
    trust_ = std::make_unique<kf_test::ScopedCertFile>(ca_.ca_cert());
  }

  TestCa ca_;
  TestCa::Leaf leaf_;
  // Handlers use this from the peer's thread. Each RawPeer is a local of the test body and joins
  // its thread when destroyed, so the context outlives them.
  std::unique_ptr<kf_test::TlsServerContext> server_;
  std::unique_ptr<kf_test::ScopedCertFile> trust_;
};

// The response has neither a length nor chunks, so only the close marks the end of the body. Both
// ways of closing must give the same complete body.
TEST_F(TlsRaw, MissingCloseNotifyIsTheEndOfTheBody) {
  for (const bool notify : {false, true}) {
    RawPeer peer([&](PeerConn& c) {
      kf_test::TlsServerConn tls(*server_, c);
      ASSERT_TRUE(tls.ok());
      tls.read_until("\r\n\r\n");
      tls.write("HTTP/1.1 200 OK\r\n\r\nbody until the end");
      if (notify) tls.close_notify();
      // Leaving: the socket closes, with or without close_notify.
    });
    auto resp = tls_client().request(peer.url("https", "/"), http::Request{});
    peer.join();
    ASSERT_TRUE(resp.has_value()) << notify << ": " << resp.error().message();
    EXPECT_EQ(resp->body, "body until the end");
  }
}

// The same rule one layer down, on the bare stream without HTTP: a close without close_notify must
// read as 0 bytes.
TEST_F(TlsRaw, StreamReadsZeroAtACloseWithoutCloseNotify) {
  RawPeer peer([&](PeerConn& c) {
    kf_test::TlsServerConn tls(*server_, c);
    ASSERT_TRUE(tls.ok());
    tls.read_until("ping");
    tls.write("pong");
  });
  auto url = kf_core::net::url::Url::parse(peer.url("https"));
  auto stream = kf_core::net::conn::connect(kf_core::net::conn::build_tls_config(), *url, 5s, 5s);
  ASSERT_TRUE(stream.has_value()) << stream.error().message();
  ASSERT_TRUE(stream->write_all("ping").has_value());
  std::string got;
  // The reply may come in pieces, so it is collected until a read returns 0.
  for (;;) {
    std::uint8_t buf[64];
    auto n = stream->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().message();  // an end, not an error
    if (*n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, "pong");
  peer.join();
}

// RawPeer serves its two connections one after another, so the order of names follows the order of
// the requests. The vector is filled on the server thread and is read only after join().
TEST_F(TlsRaw, ServerNameIndicationOnlyForDnsNames) {
  std::vector<std::string> names;
  RawPeer peer(
      [&](PeerConn& c) {
        kf_test::TlsServerConn tls(*server_, c);
        ASSERT_TRUE(tls.ok());
        tls.read_until("\r\n\r\n");
        names.push_back(tls.server_name());
        tls.write("HTTP/1.1 204 No Content\r\n\r\n");
      },
      2);
  auto by_ip = tls_client().request(peer.url("https", "/"), http::Request{});
  ASSERT_TRUE(by_ip.has_value()) << by_ip.error().message();
  // Written out by hand because peer.url() gives the address, for which the server must see an
  // empty name.
  auto by_name = tls_client().request("https://localhost:" + std::to_string(peer.port()) + "/", http::Request{});
  ASSERT_TRUE(by_name.has_value()) << by_name.error().message();
  peer.join();
  EXPECT_EQ(names, (std::vector<std::string>{"", "localhost"}));
}

TEST_F(TlsRaw, ReadTimeoutInsideATlsRecordLosesNothing) {
  const std::string payload(5000, 'r');
  // Opcode 1 is text, and without a mask key the frame goes out unmasked, as a server's must. A
  // 5000-byte payload takes a 4-byte header, so the frame has 5004 bytes.
  std::string frame = kf_test::ws_frame(1, payload);
  std::promise<void> go;
  auto went = go.get_future();
  RawPeer peer([&](PeerConn& c) {
    kf_test::TlsServerConn tls(*server_, c);
    ASSERT_TRUE(tls.ok());
    const std::string head = tls.read_until("\r\n\r\n");
    // The handshake is answered by hand because accept_websocket() talks to the plain PeerConn,
    // and these bytes must go through TLS.
    tls.write("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
              kf_core::net::expected_accept(kf_test::header_value(head, "Sec-WebSocket-Key")) + "\r\n\r\n");
    // One TLS record cut in the middle, the rest sent once the client's read has timed
    // out and at least 300 ms later; then a second, whole message.
    tls.write_split(frame, 1000, [&] {
      const auto sent = std::chrono::steady_clock::now();
      // Bounded, so a test that fails before giving the signal still ends. If the client times out
      // after 200 ms, the sleep below adds about 100 ms more.
      went.wait_for(10s);
      std::this_thread::sleep_until(sent + 300ms);
    });
    tls.write(kf_test::ws_frame(1, "next"));
    // Keeps the connection open until the client leaves, so no close can get mixed up with the
    // messages under test.
    c.read_to_end(5s);
  });
  {
    auto s = tls_client().connect_websocket(peer.url("wss", "/"), {});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    ASSERT_TRUE(s->stream().set_read_timeout(200ms).has_value());
    auto got = s->read_message();
    // Signalled before the checks, so a failing one doesn't leave the server thread waiting out
    // its 10 s.
    go.set_value();
    ASSERT_FALSE(got.has_value());
    ASSERT_NE(got.error().io_source(), nullptr) << got.error().message();
    EXPECT_TRUE(got.error().io_source()->is_timeout()) << got.error().message();
    // At 200 ms a read this allows about 10 s, and it stops at once on a message or on any error
    // other than a timeout.
    for (int i = 0; i < 50 && !got.has_value() && got.error().is_timeout(); ++i) got = s->read_message();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, (WsMessage{WsMessage::Text{payload}}));
    // A second message that arrives intact shows that the stream position is still right after the
    // interrupted record.
    got = s->read_message();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, (WsMessage{WsMessage::Text{"next"}}));
  }
  peer.join();
}

// The TCP connection succeeds, so the 200 ms limit has to cover the wait for the server's side of
// the handshake. The peer holds on for up to 3 s, which lets the client give up first.
TEST_F(TlsRaw, HandshakeTimeoutIsATransportError) {
  RawPeer peer([](PeerConn& c) { c.read_to_end(3s); });  // accepts TCP, never speaks TLS
  HttpClient client = tls_client();
  client.http_timeout = 200ms;
  auto resp = client.request(peer.url("https", "/"), http::Request{});
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().get<Error::Transport>()->context, "127.0.0.1");
  EXPECT_TRUE(resp.error().is_timeout()) << resp.error().message();
}

}  // namespace
