// The WebSocket and HTTP client against an independent implementation: the Node peer
// tests/peers/ws-peer.mjs (npm `ws`), over plain TCP and over TLS with a test CA.
#include <sys/socket.h>

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kf_core/net/http_client.hpp"
#include "kf_test/node_peer.hpp"
#include "kf_test/test_ca.hpp"
#include "kf_test/test_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace ws = kf_core::net::ws;
namespace http = kf_core::net::http;
using kf_core::error::Error;
using kf_core::net::HttpClient;
using kf_test::NodePeer;
using ws::WsMessage;

// The peer is started with this as a required header value, so a handshake with any other value is
// refused.
constexpr std::string_view kToken = "relay-token-7f3a";

// Wraps a string as a text message, so that a result can be compared as a whole, kind included.
WsMessage text(std::string t) { return WsMessage{WsMessage::Text{std::move(t)}}; }

// Every test runs once over plain TCP and once over TLS. A test steers the peer with text messages
// starting with "cmd:", and the peer answers on the same socket or, for closes, with a JSON event
// line read through next_event().
class WsNode : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    tls_ = GetParam();
    std::vector<std::string> args = {"--require-header", "X-Agent-Relay-Token", std::string(kToken)};
    if (tls_) {
      ca_ = std::make_unique<kf_test::TestCa>();
      ASSERT_TRUE(ca_->ok()) << "openssl req failed";
      const auto leaf = ca_->issue("server", "DNS:localhost,IP:127.0.0.1");
      ASSERT_TRUE(leaf.ok);
      // Must come before the client is made at the end of SetUp, and is kept as a member so that
      // the trust lasts for the whole test.
      cert_file_ = std::make_unique<kf_test::ScopedCertFile>(ca_->ca_cert());
      args.insert(args.end(), {"--tls", leaf.cert, leaf.key});
    }
    peer_ = std::make_unique<NodePeer>("ws-peer.mjs", args);
    ASSERT_TRUE(peer_->ok()) << peer_->failure();

    client_ = kf_test::test_client(10s);  // reads SSL_CERT_FILE now
  }

  std::string base(std::string_view scheme_plain, std::string_view scheme_tls) const {
    return std::string(tls_ ? scheme_tls : scheme_plain) + "://localhost:" + std::to_string(peer_->port());
  }
  std::string ws_url() const { return base("ws", "wss") + "/relay"; }
  std::string http_url(std::string_view path) const { return base("http", "https") + std::string(path); }

  ws::WebSocket open() {
    auto s = client_.connect_websocket(ws_url(), {{"X-Agent-Relay-Token", std::string(kToken)}});
    if (!s) ADD_FAILURE() << s.error().message();
    return std::move(*s);
  }

  // The next event line of the peer of the given kind.
  nlohmann::json next_event() {
    auto line = peer_->next_line(10s);
    // A timeout gives a null value, and an unparsable line gives a discarded one because
    // exceptions are turned off. Neither is an object, so the callers' is_object() check catches
    // both.
    if (!line) return {};
    return nlohmann::json::parse(*line, nullptr, false);
  }

  bool tls_ = false;
  // This and cert_file_ stay null in the plain run. Members are destroyed in reverse order, so the
  // client and the peer go before the trust setting and the CA.
  std::unique_ptr<kf_test::TestCa> ca_;
  std::unique_ptr<kf_test::ScopedCertFile> cert_file_;
  std::unique_ptr<NodePeer> peer_;
  HttpClient client_;
};

std::expected<WsMessage, Error> read(ws::WebSocket& s) { return s.read_message(); }

TEST_P(WsNode, HandshakeCarriesTheExtraHeader) {
  auto s = open();
  ASSERT_TRUE(s.send_text("cmd:header:x-agent-relay-token").has_value());
  auto got = read(s);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, text(std::string(kToken)));

  // A wrong value shows that the peer really checks the header. Any status other than 101 comes
  // back as an error that names the status and the URL.
  auto refused = client_.connect_websocket(ws_url(), {{"X-Agent-Relay-Token", "wrong"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "API error 401 for " + ws_url() + ": WebSocket upgrade was refused (expected 101)");
}

TEST_P(WsNode, EchoTextAndBinaryOfEveryLengthForm) {
  auto s = open();
  // The sizes sit on the borders of the three length forms: up to 125 in the 7-bit field, 126 to
  // 65535 in 16 bits, and from 65536 in 64 bits. Zero covers the empty payload.
  for (std::size_t n : {std::size_t{0}, std::size_t{125}, std::size_t{126}, std::size_t{65535}, std::size_t{65536},
                        std::size_t{1} << 20}) {
    std::string payload(n, '\0');
    // The pattern repeats every 23 bytes, which divides no power of two, so a block of a common
    // buffer size that was lost or repeated would show up. The letters A to W keep the text valid
    // UTF-8.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>('A' + i % 23);
    ASSERT_TRUE(s.send_text(payload).has_value());
    auto got = read(s);
    ASSERT_TRUE(got.has_value()) << n << ": " << got.error().message();
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print up to a megabyte of payload.
    EXPECT_TRUE(*got == text(payload)) << "text of " << n;

    std::vector<std::uint8_t> bytes(n);
    // The cast keeps the low 8 bits, so index 37 gives 259 - 256 = 3. As 7 is odd, 256 steps run
    // through all byte values, including ones that text couldn't carry.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(s.send_binary(bytes).has_value());
    got = read(s);
    ASSERT_TRUE(got.has_value()) << n << ": " << got.error().message();
    ASSERT_NE(got->get<WsMessage::Binary>(), nullptr);
    EXPECT_TRUE(got->get<WsMessage::Binary>()->bytes == bytes) << "binary of " << n;
  }
}

// The ping must neither end the message being put together nor reach the caller: the first read
// returns the joined text, the second the peer's report of the pong.
TEST_P(WsNode, FragmentsWithAPingBetweenThem) {
  auto s = open();
  ASSERT_TRUE(s.send_text("cmd:fragments").has_value());
  auto got = read(s);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, text("alphabetagamma"));
  got = read(s);  // the peer reports the pong it received
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, text("pong:p1"));
}

// A single read takes the ping, sends the pong and goes on to return the peer's report. The empty
// payload must be echoed too, giving just "pong:".
TEST_P(WsNode, ServerPingsAreAnsweredInline) {
  auto s = open();
  for (std::string_view payload : {"hello", "", "second"}) {
    ASSERT_TRUE(s.send_text("cmd:ping:" + std::string(payload)).has_value());
    auto got = read(s);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, text("pong:" + std::string(payload)));
  }
}

TEST_P(WsNode, CloseWithCodeAndReasonIsEchoed) {
  {
    auto s = open();
    ASSERT_TRUE(s.send_text("cmd:close:4000:done for now").has_value());
    auto got = read(s);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, (WsMessage{WsMessage::Close{4000, "done for now"}}));
    // The test never calls close() itself, so it was read_message() that sent the answer.
    EXPECT_TRUE(s.close_sent());
  }  // the peer reports the close once the socket is gone
  const auto event = next_event();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(event.value("event", ""), "close");
  EXPECT_EQ(event.value("code", 0), 4000);  // our answer carried the same code
  // The default "x" makes a missing reason fail as well. The answer repeats the code but not the
  // reason.
  EXPECT_EQ(event.value("reason", "x"), "");
}

// The reverse direction: when this side starts the close, both its code and its reason must reach
// the peer, and the peer's answer is read as an ordinary Close message.
TEST_P(WsNode, OurCloseReachesThePeer) {
  {
    auto s = open();
    ASSERT_TRUE(s.close(1001, "going away").has_value());
    auto answer = read(s);  // the peer answers our close
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(answer->get<WsMessage::Close>()->code, 1001);
  }
  const auto event = next_event();
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(event.value("event", ""), "close");
  EXPECT_EQ(event.value("code", 0), 1001);
  EXPECT_EQ(event.value("reason", ""), "going away");
}

// The peer sends the rest of the frame (or message) only when told, and at least 300 ms
// after the first part: the first read certainly times out, whatever the load.
TEST_P(WsNode, ReadTimeoutInsideAFrameLosesNothing) {
  auto s = open();
  ASSERT_TRUE(s.stream().set_read_timeout(200ms).has_value());
  // 1000 bytes use the 16-bit length form and 70000 the 64-bit one, so resuming is checked with
  // both header sizes.
  for (std::size_t n : {std::size_t{1000}, std::size_t{70000}}) {
    ASSERT_TRUE(s.send_text("cmd:split:" + std::to_string(n) + ":300").has_value());
    auto got = read(s);
    ASSERT_FALSE(got.has_value()) << "the second half comes later";
    EXPECT_TRUE(got.error().is_timeout()) << got.error().message();
    EXPECT_EQ(got.error().get<Error::Transport>()->context, "websocket");
    // Sent while half a frame has been received, so writing must not disturb the saved read state.
    ASSERT_TRUE(s.send_text("cmd:go").has_value());
    // Allows up to 50 further reads of 200 ms, about 10 s, and ends early on a message or another
    // kind of error.
    for (int i = 0; i < 50 && !got.has_value() && got.error().is_timeout(); ++i) got = read(s);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::string want(n, '\0');
    for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(*got == text(want)) << n;
  }
}

// Here the first part of a message has to survive the timeout, not part of a single frame. Were it
// dropped, the result would lack "first".
TEST_P(WsNode, ReadTimeoutBetweenFragmentsLosesNothing) {
  auto s = open();
  ASSERT_TRUE(s.stream().set_read_timeout(200ms).has_value());
  ASSERT_TRUE(s.send_text("cmd:fragsplit:300").has_value());
  auto got = read(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_timeout()) << got.error().message();
  ASSERT_TRUE(s.send_text("cmd:go").has_value());
  for (int i = 0; i < 50 && !got.has_value() && got.error().is_timeout(); ++i) got = read(s);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, text("firstsecond"));
}

TEST_P(WsNode, IdleReadTimesOutAndTheLinkStaysUsable) {
  auto s = open();
  ASSERT_TRUE(s.stream().set_read_timeout(200ms).has_value());
  auto got = read(s);
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().io_source(), nullptr);
  // A read that runs out of time carries an I/O error of kind WouldBlock, which is_timeout() must
  // also recognise for the loop below to go on.
  EXPECT_EQ(got.error().io_source()->kind(), kf_core::error::IoError::Kind::WouldBlock);
  ASSERT_TRUE(s.send_text("still here").has_value());
  // The echo may take longer than one 200 ms read, so timeouts are retried and anything else ends
  // the loop.
  for (int i = 0; i < 50; ++i) {
    got = read(s);
    if (got.has_value() || !got.error().is_timeout()) break;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, text("still here"));
}

// Bad bytes must fail the read with this exact text and must not be delivered as a message.
TEST_P(WsNode, InvalidUtf8TextFails) {
  auto s = open();
  ASSERT_TRUE(s.send_text("cmd:badutf8").has_value());
  auto got = read(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "websocket text frame was not valid UTF-8");
}

TEST_P(WsNode, ManyMessagesInABurst) {
  auto s = open();
  // 200 messages of 3000 bytes make 600,000 bytes of payload. One socket read may bring several
  // frames or end inside one, so bytes beyond the current frame must be kept for the next call.
  ASSERT_TRUE(s.send_text("cmd:burst:200:3000").has_value());
  for (int i = 0; i < 200; ++i) {
    auto got = read(s);
    ASSERT_TRUE(got.has_value()) << i << ": " << got.error().message();
    ASSERT_EQ(got->get<WsMessage::Text>()->text, std::string(3000, 'b')) << i;
  }
}

TEST_P(WsNode, HttpRequests) {
  auto hello = client_.request(http_url("/hello"), http::Request{});
  ASSERT_TRUE(hello.has_value()) << hello.error().message();
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello");

  auto chunked = client_.request(http_url("/chunked"), http::Request{});
  ASSERT_TRUE(chunked.has_value()) << chunked.error().message();
  // Only the joined content is expected, without the chunk sizes.
  EXPECT_EQ(chunked->body, "abcabcabc");

  http::Request post;
  post.method = http::Method::Post;
  post.header("Authorization", "Bearer abc");
  kf_core::util::json::OrderedValue body;
  body["deviceId"] = "d1";
  post.json_body(body);
  auto echo = client_.request(http_url("/echo"), std::move(post));
  ASSERT_TRUE(echo.has_value()) << echo.error().message();
  EXPECT_EQ(echo->status, 200);
  const auto seen = nlohmann::json::parse(echo->body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["body"], R"({"deviceId":"d1"})");
  // An explicit array is needed: the library would turn a plain list of pairs that begin with
  // strings into an object, losing the order checked here. The caller's Authorization follows the
  // client's own headers. The length 17 is that of {"deviceId":"d1"} without spaces.
  const auto want_headers = nlohmann::json::array({
      {"Host", "localhost:" + std::to_string(peer_->port())},
      {"User-Agent", "kelpforge-cli/0.1.0"},
      {"Accept", "*/*"},
      {"Connection", "close"},
      {"Authorization", "Bearer abc"},
      {"Content-Type", "application/json"},
      {"Content-Length", "17"},
  });
  EXPECT_EQ(seen["headers"], want_headers);

  // For plain requests an error status is still a response, unlike in the WebSocket handshake,
  // where a 401 becomes an error.
  auto missing = client_.request(http_url("/nothing"), http::Request{});
  ASSERT_TRUE(missing.has_value()) << missing.error().message();
  EXPECT_EQ(missing->status, 404);
}

// The name function makes test names end in Plain or Tls instead of an index.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, WsNode, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
