// The token mint and the relay channel against the Node relay peer.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "kf_core/assistant/serve_impl.hpp"
#include "kf_core/assistant/transport.hpp"
#include "kf_test/raw_peer.hpp"
#include "kf_test/relay_peer.hpp"
#include "kf_test/test_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kf_core::assistant::transport;
using kf_core::assistant::device::PollResult;
using kf_core::error::Error;
using kf_test::RelayPeer;
using nlohmann::json;

// The next thing the channel gives other than "nothing yet", waiting on its socket in
// between (bounded): the channel itself never waits.
PollResult next_poll(WsRelayChannel& channel) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto polled = channel.poll();
    // Ask the channel before waiting on the socket: input the channel already holds would not make
    // the socket readable again.
    if (polled.get<PollResult::Nothing>() == nullptr) return polled;
    pollfd p{channel.wait_fd(), POLLIN, 0};
    (void)::poll(&p, 1, 100);
  }
  // Reached only when the 10 s run out. The callers expect a frame or a close, so this shows up as
  // a failed comparison instead of a hang.
  return PollResult{PollResult::Nothing{}};
}

TEST(RelayUrls, TokenAndWebSocketUrls) {
  struct Case {
    std::string_view base;
    std::string_view ws_path;
    std::string_view token_url;
    std::string_view ws_url;
  };
  const Case cases[] = {
      {"https://api.example.com/", "relay/ws", "https://api.example.com/v1/assistant/agent-relay/token",
       "wss://api.example.com/relay/ws"},
      {"https://api.example.com", "/relay/ws?x=1", "https://api.example.com/v1/assistant/agent-relay/token",
       "wss://api.example.com/relay/ws?x=1"},
      {"http://127.0.0.1:8787///", "/ws", "http://127.0.0.1:8787/v1/assistant/agent-relay/token", "ws://127.0.0.1:8787/ws"},
      {"HTTPS://api.example.com", "/ws", "HTTPS://api.example.com/v1/assistant/agent-relay/token", "HTTPS://api.example.com/ws"},
      {"wss://relay.example.com/", "ws", "wss://relay.example.com/v1/assistant/agent-relay/token", "wss://relay.example.com/ws"},
      {"https://", "p", "https:/v1/assistant/agent-relay/token", "https:/p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(token_url(c.base), c.token_url) << c.base;
    EXPECT_EQ(relay_ws_url(c.base, c.ws_path), c.ws_url) << c.base;
  }
}

// gtest builds a new fixture for each test, so every test has its own peer and event log, and an
// event from one test cannot satisfy a wait in another.
class RelayTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // working peer.
    ASSERT_TRUE(peer_.ok()) << peer_.failure();
    client_.connect_timeout = 5s;
    client_.http_timeout = 10s;
    client_.ws_timeout = 10s;
  }

  std::expected<RelayConnectInfo, Error> mint(std::string_view token = "access-token", std::string_view device = "dev-1") {
    // The added slash makes each mint through this helper also cover the trimming of the base;
    // token_url() below builds the expected address without it.
    return mint_connect_token(client_, peer_.base_url() + "/", token, device);
  }
  std::string token_url() const { return peer_.base_url() + "/v1/assistant/agent-relay/token"; }

  RelayPeer peer_;
  kf_core::net::HttpClient client_ = kf_core::assistant::serve_impl::relay_http_client(kf_core::net::conn::build_tls_config());
};

TEST_F(RelayTransport, MintRequestOnTheWire) {
  // The token starts with a space and must be sent unchanged, which explains the two spaces after
  // "Bearer" in the expected header. The device id ends in a character that takes two bytes in
  // UTF-8.
  auto info = mint(" tok with spaces", "dev-\u00E9");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->token, "relay-token-1");
  EXPECT_EQ(info->ws_url, "ws://127.0.0.1:" + peer_.base_url().substr(peer_.base_url().rfind(':') + 1) +
                              "/v1/assistant/agent-relay/ws");

  auto event = peer_.wait_event("mint");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["method"], "POST");
  EXPECT_EQ((*event)["url"], "/v1/assistant/agent-relay/token");
  EXPECT_EQ((*event)["body"], "{\"deviceId\":\"dev-\u00E9\"}");
  const auto port = peer_.base_url().substr(peer_.base_url().rfind(':') + 1);
  // JSON arrays compare in order, so this fixes the order and spelling of the headers as well as
  // their values. Content-Length counts bytes: the body has 20 characters, and the two-byte one
  // brings it to 21.
  const json want_headers = json::array({json::array({"Host", "127.0.0.1:" + port}),
                                         json::array({"User-Agent", "kelpforge-cli/0.1.0"}),
                                         json::array({"Accept", "*/*"}),
                                         json::array({"Connection", "close"}),
                                         json::array({"Authorization", "Bearer  tok with spaces"}),
                                         json::array({"Content-Type", "application/json"}),
                                         json::array({"Content-Length", "21"})});
  EXPECT_EQ((*event)["headers"], want_headers);
}

TEST_F(RelayTransport, MintAnswers) {
  const auto port = peer_.base_url().substr(peer_.base_url().rfind(':') + 1);
  const std::string ws_base = "ws://127.0.0.1:" + port;
  struct Case {
    int status;
    std::string body;
    std::string want;  // "ok <token> <ws url>" or the error's text
  };
  const std::string url = token_url();
  // An object under "data" is read instead of the top level, with no falling back: a token beside
  // it is ignored. If "data" is not an object, the top level is read. An empty or non-string field
  // counts as missing. For error statuses the text is "error" if that is a string, then "message"
  // if that is one, else "HTTP" and the status. The 302 row expects an error, not a followed
  // redirect.
  const Case cases[] = {
      {200, R"({"data":{"token":"t1","ws_path":"/relay"}})", "ok t1 " + ws_base + "/relay"},
      {200, R"({"token":"t2","ws_path":"relay/x","other":1})", "ok t2 " + ws_base + "/relay/x"},
      {201, R"({"data":"not an object","token":"t3","ws_path":"/p"})", "ok t3 " + ws_base + "/p"},
      {200, R"({"data":{"token":"","ws_path":"/p"}})", "invalid response from " + url + ": agent-relay token response missing 'token'"},
      {200, R"({"data":{"ws_path":"/p"},"token":"top"})", "invalid response from " + url + ": agent-relay token response missing 'token'"},
      {200, R"({"token":"t","ws_path":5})", "invalid response from " + url + ": agent-relay token response missing 'ws_path'"},
      {200, R"({"token":"t","ws_path":""})", "invalid response from " + url + ": agent-relay token response missing 'ws_path'"},
      {200, R"([1,2])", "invalid response from " + url + ": agent-relay token response missing 'token'"},
      {200, "not json", "invalid response from " + url + ": agent-relay token response was not JSON"},
      {200, "", "invalid response from " + url + ": agent-relay token response was not JSON"},
      {401, R"({"error":"token expired","message":"ignored"})", "API error 401 for " + url + ": token expired"},
      {403, R"({"error":5,"message":"forbidden"})", "API error 403 for " + url + ": forbidden"},
      {500, R"({"message":{"nested":1}})", "API error 500 for " + url + ": HTTP 500"},
      {503, "<html>down</html>", "API error 503 for " + url + ": HTTP 503"},
      {302, R"({"token":"t","ws_path":"/p"})", "API error 302 for " + url + ": HTTP 302"},
  };
  for (const auto& c : cases) {
    // The scripted answer must be in place before mint() asks for it, so a command that was not
    // accepted stops the test here.
    ASSERT_EQ(peer_.control({{"op", "mint"}, {"status", c.status}, {"body", c.body}})["ok"], true);
    auto info = mint();
    // Success and failure are flattened into one string so that a single table column can hold
    // either.
    const std::string got = info ? "ok " + info->token + " " + info->ws_url : info.error().message();
    EXPECT_EQ(got, c.want) << c.status << " " << c.body;
    // Rows with a 200 status and a bad body are judged by their text alone; only error statuses
    // must also be Api errors that carry the status.
    if (!info && c.status >= 300) {
      ASSERT_TRUE(info.error().is<Error::Api>());
      EXPECT_EQ(info.error().get<Error::Api>()->status, c.status);
    }
  }
}

TEST_F(RelayTransport, UnreachableEndpoint) {
  // The test counts on nothing listening on port 1. With no HTTP answer there is no status to
  // report, so the error has to be Transport, not Api.
  auto info = mint_connect_token(client_, "http://127.0.0.1:1", "t", "d");
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().is<Error::Transport>()) << info.error().message();
}

TEST_F(RelayTransport, ChannelPollsSendsAndCloses) {
  auto info = mint();
  ASSERT_TRUE(info);
  auto channel = connect_relay(client_, *info);
  ASSERT_TRUE(channel) << channel.error().message();
  ASSERT_TRUE(peer_.wait_event("connected"));

  const auto next_frame = [&] { return next_poll(*channel); };
  // This greeting has to be taken off the channel first, or the quiet-link check that follows
  // would get it instead of Nothing.
  EXPECT_EQ(next_frame(), (PollResult{PollResult::Frame{R"({"type":"subscribed","v":1,"deviceId":"dev-1"})"}}));

  // A quiet link answers "nothing yet" at once: the loop waits on the socket itself.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(channel->poll(), PollResult{PollResult::Nothing{}});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms);

  // Binary: valid UTF-8 reads as text; anything else is dropped and the link stays up.
  peer_.control({{"op", "send_binary"}, {"hex", "ff00fe"}});
  peer_.control({{"op", "send_binary"}, {"hex", "7b22763a22c3a97d"}});  // {"v:"é}
  // The first frame read is the second one sent, so the bytes ff 00 fe, which are not valid UTF-8,
  // were passed over. The text received is not valid JSON either: the channel hands it on without
  // parsing it.
  EXPECT_EQ(next_frame(), (PollResult{PollResult::Frame{"{\"v:\"\xC3\xA9}"}}));
  peer_.control({{"op", "send"}, {"text", "after"}});
  EXPECT_EQ(next_frame(), (PollResult{PollResult::Frame{"after"}}));

  ASSERT_TRUE(channel->send(R"({"jobId":"j","type":"agent_done","v":1})"));
  auto frame = peer_.wait_event("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["text"], R"({"jobId":"j","type":"agent_done","v":1})");

  peer_.control({{"op", "close"}, {"code", 1000}});
  // An orderly close by the peer gives the same Closed result as the dropped link in the next
  // test.
  EXPECT_EQ(next_frame(), PollResult{PollResult::Closed{}});
}

TEST_F(RelayTransport, ADroppedLinkReadsAsClosed) {
  auto info = mint();
  ASSERT_TRUE(info);
  auto channel = connect_relay(client_, *info);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(peer_.wait_event("connected"));
  peer_.control({{"op", "drop"}});
  PollResult polled = next_poll(*channel);  // "subscribed" may come first
  // At most one frame is skipped, because this test asks the peer to send none beyond its
  // greeting. If the drop overtakes the greeting, the first poll has already given Closed.
  if (polled.get<PollResult::Frame>() != nullptr) polled = next_poll(*channel);
  EXPECT_EQ(polled, PollResult{PollResult::Closed{}});
}

TEST_F(RelayTransport, TheRelayTokenIsChecked) {
  const auto port = peer_.base_url().substr(peer_.base_url().rfind(':') + 1);
  // The connect info is built by hand, without a mint, so the token is not one this peer handed
  // out. The refusal must read as an Api error, because the peer did answer.
  auto forged = connect_relay(client_, RelayConnectInfo{"forged", "ws://127.0.0.1:" + port + "/v1/assistant/agent-relay/ws"});
  ASSERT_FALSE(forged);
  EXPECT_TRUE(forged.error().is<Error::Api>()) << forged.error().message();
  EXPECT_TRUE(peer_.wait_event("refused"));
}

// The write deadline measures progress: a peer that reads slowly but steadily is never cut
// off, however long a large frame takes to go; one that stops reading is, one deadline
// after the last byte it took. (A deadline of 300 ms stands in for the relay's 120 s.)
TEST(RelayChannelWrites, TheWriteDeadlineCountsFromTheLastByteWritten) {
  constexpr auto kDeadline = 300ms;
  // The peer takes at most 16 KiB every 40 ms, so in the 1.2 s of slow reading it takes about 30
  // pieces, or 480 KiB. That is far below 2 MiB, so output stays pending throughout.
  constexpr std::size_t kFrame = 2 * 1024 * 1024;
  // These three are shared with the peer's callback, which holds references to them. They are
  // declared before the peer so that they are destroyed after it.
  std::atomic<bool> reading{true};
  std::atomic<bool> done{false};
  std::atomic<std::size_t> taken{0};
  kf_test::RawPeer peer([&](kf_test::PeerConn& c) {
    kf_test::accept_websocket(c);
    // Slowly: a little every 40 ms, far more often than the deadline, then not at all.
    while (reading) {
      const auto got = c.read_exact(16 * 1024, 2s);
      taken += got.size();
      if (got.empty()) break;
      std::this_thread::sleep_for(40ms);
    }
    // Stays without reading for up to 5 s, longer than the 3 s the test allows for the failure;
    // done ends the wait early.
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
  });
  kf_core::net::HttpClient client = kf_test::test_client();
  // This timeout is what the channel uses as its write deadline.
  client.ws_timeout = kDeadline;
  auto channel = connect_relay(client, RelayConnectInfo{"t", peer.url("ws", "/ws")});
  ASSERT_TRUE(channel) << channel.error().message();
  // Small socket buffers, so that the frame waits in the channel while the peer reads.
  const int small = 16 * 1024;
  ASSERT_EQ(::setsockopt(channel->wait_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

  // send() succeeds although most of the frame is still queued; the flush() calls below move the
  // rest.
  ASSERT_TRUE(channel->send(std::string(kFrame, 'x')));
  const auto started = std::chrono::steady_clock::now();
  // Several deadlines of slow reading: every flush succeeds while bytes go.
  while (std::chrono::steady_clock::now() - started < 4 * kDeadline) {
    // With nothing left to write, the loop would no longer show anything about the deadline, so
    // that case fails the test.
    ASSERT_TRUE(channel->output_pending()) << "the frame went faster than the test assumes";
    pollfd p{channel->wait_fd(), POLLOUT, 0};
    (void)::poll(&p, 1, 20);
    // The wait above may end with the socket still full. The flush must succeed then too, as long
    // as the last progress is less than one deadline old. The loop runs for four deadlines, so a
    // limit counted from send() would fail it after 300 ms.
    auto flushed = channel->flush();
    ASSERT_TRUE(flushed) << "cut off after " << taken.load() << " bytes taken: " << flushed.error().message();
    ASSERT_TRUE(channel->write_deadline().has_value());
    // The deadline is set from a write that has already happened, so it can never lie more than
    // one full deadline ahead of now.
    EXPECT_LE(*channel->write_deadline(), std::chrono::steady_clock::now() + kDeadline);
  }
  // This takes at least seven reads of 16 KiB (114,688 bytes), which shows that the peer kept
  // reading and the link was not merely idle.
  EXPECT_GT(taken.load(), 100'000u);

  // The peer stops reading: one deadline after the last byte, the flush fails.
  reading = false;
  const auto stopped = std::chrono::steady_clock::now();
  std::optional<kf_core::error::Error> failed;
  while (!failed && std::chrono::steady_clock::now() - stopped < 10 * kDeadline) {
    // The wait is short and its result ignored: once the peer stops, the socket may never become
    // writable again, and it is flush() that reports the missed deadline.
    pollfd p{channel->wait_fd(), POLLOUT, 0};
    (void)::poll(&p, 1, 20);
    if (auto flushed = channel->flush(); !flushed) failed = flushed.error();
  }
  ASSERT_TRUE(failed) << "a peer that took nothing was never cut off";
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, kDeadline);
  // The exact text tells the write timeout apart from other ways the link could have failed.
  EXPECT_EQ(failed->message(), "failed to reach websocket: no output was taken for the write timeout");
  // Lets the peer's callback leave its idle wait now instead of sitting out the 5 s.
  done = true;
}

}  // namespace
