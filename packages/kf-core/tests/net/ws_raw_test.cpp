// The WebSocket client against an in-process raw peer that checks and writes frames
// byte for byte.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>
#include <cstring>

#include <gtest/gtest.h>

#include "kf_core/net/http_client.hpp"
#include "kf_core/net/sha1.hpp"
#include "kf_core/net/ws.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_test/test_client.hpp"
#include "kf_test/raw_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace ws = kf_core::net::ws;
using kf_core::error::Error;
using kf_core::error::IoError;
using kf_core::net::HttpClient;
using kf_test::accept_websocket;
using kf_test::ClientFrame;
using kf_test::PeerConn;
using kf_test::RawPeer;
using kf_test::read_client_frame;
using kf_test::ws_frame;
using ws::WsMessage;

// Takes the shared kf_test client and changes only its frame cap. The default of 64 MiB is the
// 67108864 that FrameCapIsCheckedBeforeThePayload expects in an error text, so changing it here
// means changing that string too.
HttpClient test_client(std::size_t frame_cap = 64 * 1024 * 1024) {
  HttpClient c = kf_test::test_client();
  c.max_frame_bytes = frame_cap;
  return c;
}

WsMessage text(std::string t) { return WsMessage{WsMessage::Text{std::move(t)}}; }
WsMessage binary(std::string_view b) { return WsMessage{WsMessage::Binary{std::vector<std::uint8_t>(b.begin(), b.end())}}; }
// Builds the close message a read is expected to return. A code of nullopt stands for a received
// close frame whose payload was too short to hold a code, which is distinct from a received code
// of 1000.
WsMessage close_msg(std::optional<std::uint16_t> code, std::string reason) {
  return WsMessage{WsMessage::Close{code, std::move(reason)}};
}

// Lays out a close frame's payload as the protocol has it: the code in two bytes, high byte first,
// then the reason. For 1000 (0x03E8) the bytes are 03 E8, for 1002 they are 03 EA. An empty reason
// leaves just the two bytes.
std::string close_payload(std::uint16_t code, std::string_view reason = "") {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xFF));
  return p + std::string(reason);
}

TEST(WsAccept, Sha1AndTheRfcSample) {
  // The accept value of the handshake rests on SHA-1, so the hash is checked by itself first. A
  // failure here explains failures in the handshake tests below.
  EXPECT_EQ(kf_core::util::hex_lower(std::span<const std::uint8_t>(kf_core::util::sha1("abc"))),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Empty input still has to go through the padding step, so this covers the digest of a message
  // made of padding alone.
  EXPECT_EQ(kf_core::util::hex_lower(std::span<const std::uint8_t>(kf_core::util::sha1(""))),
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The result is the base64 of a 20-byte SHA-1 digest, hence 28 characters. The input is the key
  // as it stands in the header, still in base64, not the 16 bytes it decodes to.
  EXPECT_EQ(kf_core::net::expected_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, RequestBytesAndFreshKey) {
  std::vector<std::string> heads;
  // The handler runs once for each of two connections and stores each request head, so the keys of
  // two handshakes by the same client can be compared.
  RawPeer peer([&](PeerConn& c) { heads.push_back(accept_websocket(c)); }, 2);
  const HttpClient client = test_client();
  for (int i = 0; i < 2; ++i) {
    auto sock = client.connect_websocket(peer.url("ws", "/relay/ws?x=1"),
                                         {{"X-Agent-Relay-Token", "tok"}, {"x-second", "2"}});
    ASSERT_TRUE(sock.has_value()) << sock.error().message();
  }
  // The heads are filled by the peer's handler, so they may be read only after the join.
  peer.join();
  ASSERT_EQ(heads.size(), 2u);
  const std::string key = kf_test::header_value(heads[0], "Sec-WebSocket-Key");
  // 16 random bytes become 24 base64 characters: five full groups of three bytes and one padded
  // group, six groups of four characters.
  ASSERT_EQ(key.size(), 24u);
  auto raw = kf_core::util::base64_decode(key);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), 16u);
  // Both connections come from one HttpClient, so a key made once per client instead of once per
  // handshake would fail here.
  EXPECT_NE(key, kf_test::header_value(heads[1], "Sec-WebSocket-Key"));
  // The whole head is compared, which pins the order of the headers as well as their values. The
  // caller's headers come last, in the given order and with their case kept (x-second stays lower
  // case). Port and key differ on each run and are spliced in.
  EXPECT_EQ(heads[0], "GET /relay/ws?x=1 HTTP/1.1\r\n"
                      "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"
                      "Upgrade: websocket\r\n"
                      "Connection: Upgrade\r\n"
                      "Sec-WebSocket-Key: " + key + "\r\n"
                      "Sec-WebSocket-Version: 13\r\n"
                      "User-Agent: kelpforge-cli/0.1.0\r\n"
                      "X-Agent-Relay-Token: tok\r\n"
                      "x-second: 2\r\n"
                      "\r\n");
}

TEST(WsHandshake, Refusals) {
  struct Case {
    std::string name;
    // Plays the server for one connection, from reading the request to the bytes of the refusal.
    std::function<void(PeerConn&)> answer;
    // A function and not a string, because the status error quotes the URL and the peer's port is
    // known only once it is running.
    std::function<std::string(const std::string& url)> want;
  };
  const Case cases[] = {
      {"status 200",
       [](PeerConn& c) {
         // The request is read to its blank line before the answer goes out. Closing a TCP socket
         // with unread input can reset the connection, and the client might then see a reset
         // instead of the answer.
         c.read_until("\r\n\r\n");
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       [](const std::string& url) { return "API error 200 for " + url + ": WebSocket upgrade was refused (expected 101)"; }},
      {"no accept header",
       [](PeerConn& c) {
         c.read_until("\r\n\r\n");
         // Status 101 alone is not enough: without Sec-WebSocket-Accept the handshake fails, and
         // the message shows the missing value as None.
         c.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
       },
       [](const std::string&) { return std::string("WebSocket handshake failed: Sec-WebSocket-Accept mismatch (got None)"); }},
      {"wrong accept",
       [](PeerConn& c) {
         c.read_until("\r\n\r\n");
         // A well-formed accept value, but for the sample key and not for the random key this
         // client sent. The lower-case name and the extra spaces also show that the header is
         // found in any case and its value trimmed, since the message below quotes it without
         // spaces.
         c.write("HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept:  s3pPLMBiTxaQ9kYGzzhZRbK+xOo= \r\n\r\n");
       },
       [](const std::string&) {
         return std::string("WebSocket handshake failed: Sec-WebSocket-Accept mismatch (got Some(\"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\"))");
       }},
      {"closed early",
       [](PeerConn& c) {
         c.read_until("\r\n\r\n");
         // The handler returns in the middle of the status line, so the stream ends before the
         // blank line that closes the head.
         c.write("HTTP/1.1 101 Switching");
       },
       [](const std::string&) { return std::string("invalid response from 127.0.0.1: connection closed before headers complete"); }},
  };
  for (const auto& c : cases) {
    RawPeer peer(c.answer);
    const std::string url = peer.url("ws", "/r");
    auto sock = test_client().connect_websocket(url, {});
    // Joined before the assertions, since a failing ASSERT leaves the test at once.
    peer.join();
    ASSERT_FALSE(sock.has_value()) << c.name;
    EXPECT_EQ(sock.error().message(), c.want(url)) << c.name;
  }
  // The error names the scheme and not a failed connection, so the URL is judged before anything
  // is sent to port 1.
  auto http_url = test_client().connect_websocket("http://127.0.0.1:1/", {});
  EXPECT_EQ(http_url.error().message(), "connect_websocket requires a ws:// or wss:// URL");
  // CR LF inside a value would end the header line and let the rest pass as a header of its own.
  // The value is refused before connecting, and the message names the header without repeating its
  // value.
  auto injected = test_client().connect_websocket("ws://127.0.0.1:1/", {{"X-Agent-Relay-Token", "a\r\nb"}});
  EXPECT_EQ(injected.error().message(), "invalid value for HTTP header X-Agent-Relay-Token: CR, LF or NUL");
}

// Runs `serve` on the server side of an accepted WebSocket while `client` works on the
// connected client side.
void with_websocket(const std::function<void(PeerConn&)>& serve, const std::function<void(ws::WebSocket&)>& client,
                    std::size_t frame_cap = 64 * 1024 * 1024, std::string after_101 = "") {
  RawPeer peer([&](PeerConn& c) {
    accept_websocket(c);
    // Written directly behind the 101 answer, so these bytes may reach the client in the same read
    // as the end of the response head.
    if (!after_101.empty()) c.write(after_101);
    serve(c);
  });
  {
    auto sock = test_client(frame_cap).connect_websocket(peer.url("ws"), {});
    // An ASSERT here, or in a client callback, leaves only that function and not the TEST that
    // called it. The callers' checks after with_websocket therefore still run, which is why they
    // test sizes or completeness before they index into results.
    ASSERT_TRUE(sock.has_value()) << sock.error().message();
    client(*sock);
  }  // the socket closes here, which ends the peer's read_to_end
  // The join also makes it sound for the caller to read the locals that serve filled through its
  // captures, with no lock.
  peer.join();
}

TEST(WsWrite, ShortestLengthFormAlwaysMaskedWithFreshKey) {
  // The sizes sit on both sides of the two switches in the length encoding: 125 to 126 and 65535
  // to 65536.
  const std::size_t sizes[] = {0, 1, 125, 126, 65535, 65536, 200000};
  // Bytes used for the length: one for up to 125, 1 + 2 for up to 65535, 1 + 8 beyond that. The
  // shortest form that fits is required, so 125 in three bytes would fail.
  const std::size_t want_len_bytes[] = {1, 1, 1, 3, 3, 9, 9};
  std::vector<ClientFrame> frames;
  std::string wire;
  with_websocket(
      [&](PeerConn& c) {
        // One frame for each size plus the binary one sent last. Reading them as they come also
        // keeps the client from blocking on the 200000-byte write.
        for (std::size_t i = 0; i < std::size(sizes) + 1; ++i) frames.push_back(read_client_frame(c));
      },
      [&](ws::WebSocket& s) {
        for (std::size_t n : sizes) {
          std::string payload(n, '\0');
          // A running alphabet instead of one repeated letter, so that a byte lost, doubled or
          // moved by one place shows up in the comparison.
          for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>('a' + i % 26);
          ASSERT_TRUE(s.send_text(payload).has_value());
        }
        const std::uint8_t bin[] = {0, 1, 2, 0xff};
        ASSERT_TRUE(s.send_binary(bin).has_value());
      });
  ASSERT_EQ(frames.size(), std::size(sizes) + 1);
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    ASSERT_TRUE(frames[i].complete) << sizes[i];
    // 0x81 is the final-frame bit 0x80 plus opcode 1 for text. The binary frame below has 0x82 in
    // the same way.
    EXPECT_EQ(frames[i].first, 0x81) << sizes[i];
    EXPECT_TRUE(frames[i].masked) << sizes[i];
    EXPECT_EQ(frames[i].length_bytes, want_len_bytes[i]) << sizes[i];
    ASSERT_EQ(frames[i].payload.size(), sizes[i]);
    // Stops at the first wrong byte. An EXPECT for each byte could print up to 200000 failures for
    // one broken frame.
    for (std::size_t j = 0; j < sizes[i]; ++j)
      if (frames[i].payload[j] != static_cast<char>('a' + j % 26)) FAIL() << "payload differs at " << j;
  }
  EXPECT_EQ(frames.back().first, 0x82);
  // The length 4 is given because the literal starts with a NUL byte, at which a plain C string
  // would end.
  EXPECT_EQ(frames.back().payload, std::string("\0\1\2\xff", 4));
}

TEST(WsWrite, MaskKeysDiffer) {
  std::vector<std::string> keys;
  with_websocket(
      [&](PeerConn& c) {
        for (int i = 0; i < 3; ++i) {
          // The raw bytes of one frame: two header bytes, four bytes of mask key and the single
          // masked byte of "x". The key therefore starts at offset 2.
          const std::string h = c.read_exact(2 + 4 + 1);
          keys.push_back(h.substr(2, 4));
        }
      },
      [&](ws::WebSocket& s) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.send_text("x").has_value());
      });
  ASSERT_EQ(keys.size(), 3u);
  // Neighbouring keys are compared, which catches a key kept for the life of the connection. Two
  // random 32-bit keys match by chance about once in four billion runs.
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[1], keys[2]);
}

TEST(WsRead, MessagesOfEveryShape) {
  struct Case {
    std::string name;
    std::string frames;
    std::vector<WsMessage> want;
  };
  // More than 65535 bytes, so the server's frame needs the 64-bit length form.
  const std::string big(70000, 'q');
  // An unfinished message is dropped when another unfinished one starts ("old" gives way to
  // "new"), but it survives a complete data frame in its middle: "B" is returned first, then "ab".
  // UTF-8 is judged on the joined text, since C3 and A9 are each invalid alone and form one
  // character together.
  const Case cases[] = {
      {"text", ws_frame(1, "hello"), {text("hello")}},
      {"empty text", ws_frame(1, ""), {text("")}},
      {"binary", ws_frame(2, std::string("\0\xff", 2)), {binary(std::string("\0\xff", 2))}},
      {"64-bit length", ws_frame(1, big), {text(big)}},
      {"pong is skipped", ws_frame(10, "x") + ws_frame(1, "after"), {text("after")}},
      {"fragments", ws_frame(1, "a", false) + ws_frame(0, "b", false) + ws_frame(0, "c"), {text("abc")}},
      {"utf-8 split across fragments", ws_frame(1, "caf\xC3", false) + ws_frame(0, "\xA9"), {text("caf\xC3\xA9")}},
      {"new start discards unfinished binary",
       ws_frame(2, "old", false) + ws_frame(1, "ne", false) + ws_frame(0, "w"), {text("new")}},
      {"final frame inside a fragmented message", ws_frame(1, "a", false) + ws_frame(2, "B") + ws_frame(0, "b"),
       {binary("B"), text("ab")}},
      {"binary keeps invalid utf-8", ws_frame(2, "\xff\xfe"), {binary("\xff\xfe")}},
      {"two messages in one write", ws_frame(1, "one") + ws_frame(1, "two"), {text("one"), text("two")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After writing, the peer reads until the client closes, for at most 5 s. This keeps the
    // connection open while the client is still taking its messages.
    with_websocket([&](PeerConn& p) { p.write(c.frames); p.read_to_end(5s); },
                   [&](ws::WebSocket& s) {
                     for (const auto& want : c.want) {
                       auto got = s.read_message();
                       ASSERT_TRUE(got.has_value()) << got.error().message();
                       EXPECT_EQ(*got, want);
                     }
                   });
  }
}

TEST(WsRead, FramesRightAfterThe101AreKept) {
  // This handler writes nothing itself. The frame comes from the after_101 argument, and the
  // client must hand over any bytes it read past the end of the response head to the frame reader.
  with_websocket([](PeerConn& p) { p.read_to_end(5s); },
                 [](ws::WebSocket& s) {
                   auto got = s.read_message();
                   ASSERT_TRUE(got.has_value()) << got.error().message();
                   EXPECT_EQ(*got, text("early"));
                 },
                 64 * 1024 * 1024, ws_frame(1, "early"));
}

TEST(WsRead, Failures) {
  struct Case {
    std::string name;
    std::string frames;
    std::string want;
  };
  // Opcodes are reported in hex, so 11 reads 0xb. In the joined case C3 needs a following byte
  // from 80 to BF, and "b" is 62. ED A0 80 would encode U+D800, a surrogate, which UTF-8 does not
  // allow. The last two cases stop after two of five payload bytes and after one of two header
  // bytes.
  const Case cases[] = {
      {"continuation without start", ws_frame(0, "x"), "websocket continuation without start frame"},
      {"opcode 3", ws_frame(3, ""), "unknown websocket opcode 0x3"},
      {"opcode 11", ws_frame(11, ""), "unknown websocket opcode 0xb"},
      {"opcode 15", ws_frame(15, ""), "unknown websocket opcode 0xf"},
      {"invalid utf-8 text", ws_frame(1, "\xff\xfe"), "websocket text frame was not valid UTF-8"},
      {"invalid utf-8 joined", ws_frame(1, "a\xC3", false) + ws_frame(0, "b"), "websocket text frame was not valid UTF-8"},
      {"surrogate", ws_frame(1, "\xED\xA0\x80"), "websocket text frame was not valid UTF-8"},
      {"end inside a frame", std::string("\x81\x05he", 4), "failed to reach websocket: failed to fill whole buffer"},
      {"end inside a header", std::string("\x81", 1), "failed to reach websocket: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shutting down the write side gives the client an end of stream right after the frames.
    // Without it the two cut-off cases would wait for more bytes instead of failing.
    with_websocket([&](PeerConn& p) { p.write(c.frames); p.shutdown_write(); p.read_to_end(5s); },
                   [&](ws::WebSocket& s) {
                     auto got = s.read_message();
                     ASSERT_FALSE(got.has_value());
                     EXPECT_EQ(got.error().message(), c.want);
                   });
  }
}

// What the standard has a client fail the connection for: a frame with reserved bits set
// (no extension was negotiated), a masked frame from the server, a fragmented control
// frame. The client sends close 1002, reads nothing further of the frame, and fails.
TEST(WsRead, ProtocolViolationsFailTheConnectionWith1002) {
  struct Case {
    std::string name;
    std::string frames;
    std::string want;
  };
  // The first bytes are built by hand: 0xC1 is final 0x80, RSV1 0x40 and text 1; 0xA1 has RSV2
  // (0x20) and 0x99 has RSV3 (0x10) on a ping. The fourth argument of ws_frame is a mask key,
  // which makes the frame a masked one.
  const Case cases[] = {
      {"RSV1", std::string("\xC1\x02hi", 4) + ws_frame(1, "after"), "websocket frame with reserved bits set"},
      {"RSV2", std::string("\xA1\x02hi", 4), "websocket frame with reserved bits set"},
      {"RSV3 on a ping", std::string("\x99\x00", 2), "websocket frame with reserved bits set"},
      {"RSV on a continuation", ws_frame(1, "a", false) + std::string("\x90\x01b", 3),
       "websocket frame with reserved bits set"},
      {"masked text", ws_frame(1, "masked", true, 0x01020304) + ws_frame(1, "after"),
       "websocket frame from the server was masked"},
      {"masked ping", ws_frame(9, "p", true, 0x01020304), "websocket frame from the server was masked"},
      {"fragmented ping", ws_frame(9, "p", false) + ws_frame(0, "q"), "websocket control frame was fragmented"},
      {"fragmented close", ws_frame(8, close_payload(1000), false), "websocket control frame was fragmented"},
      {"fragmented pong", ws_frame(10, "", false), "websocket control frame was fragmented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClientFrame> answers;
    with_websocket(
        [&](PeerConn& p) {
          p.write(c.frames);
          // Waits up to 2 s for the close frame and then 500 ms for each further one, ending at
          // the first incomplete read. A pong or a second close would thus be collected and break
          // the count below.
          for (ClientFrame f = read_client_frame(p, 2s); f.complete; f = read_client_frame(p, 500ms)) answers.push_back(f);
          p.read_to_end(5s);
        },
        [&](ws::WebSocket& s) {
          auto got = s.read_message();
          ASSERT_FALSE(got.has_value()) << "accepted";
          EXPECT_EQ(got.error().message(), c.want);
        });
    ASSERT_EQ(answers.size(), 1u) << "one close frame and nothing else";
    EXPECT_EQ(answers[0].first, 0x88);
    // Just the two bytes 03 EA: the reason is left empty.
    EXPECT_EQ(answers[0].payload, close_payload(1002));
  }
}

TEST(WsRead, FrameCapIsCheckedBeforeThePayload) {
  const std::size_t cap = 1000;
  // A frame of exactly the cap is read.
  with_websocket([&](PeerConn& p) { p.write(ws_frame(2, std::string(cap, 'x'))); p.read_to_end(5s); },
                 [&](ws::WebSocket& s) {
                   auto got = s.read_message();
                   ASSERT_TRUE(got.has_value()) << got.error().message();
                   // Exactly 1000 bytes pass, so the cap is inclusive.
                   EXPECT_EQ(got->get<WsMessage::Binary>()->bytes.size(), cap);
                 },
                 cap);
  // One byte more fails on the header alone: the payload is never sent.
  with_websocket([&](PeerConn& p) { p.write(std::string("\x82\x7e\x03\xe9", 4)); p.read_to_end(5s); },
                 [&](ws::WebSocket& s) {
                   auto got = s.read_message();
                   ASSERT_FALSE(got.has_value());
                   // In the header above, 7E announces a 16-bit length and 03 E9 is 1001. The peer
                   // goes on to wait without sending a payload, so the client has to fail from
                   // these four bytes.
                   EXPECT_EQ(got.error().message(), "websocket frame of 1001 bytes exceeds cap 1000");
                 },
                 cap);
  // A huge announced length costs nothing.
  with_websocket([&](PeerConn& p) { p.write(std::string("\x82\x7f\x7f\xff\xff\xff\xff\xff\xff\xff", 10)); p.read_to_end(5s); },
                 [&](ws::WebSocket& s) {
                   auto got = s.read_message();
                   ASSERT_FALSE(got.has_value());
                   // 7F announces a 64-bit length, and the eight bytes after it are 2^63 - 1. The
                   // check has to come before any buffer of that size is reserved. No cap is
                   // passed here, so the message shows the default of 64 MiB.
                   EXPECT_EQ(got.error().message(), "websocket frame of 9223372036854775807 bytes exceeds cap 67108864");
                 });
  // The joined fragments are capped as a whole.
  with_websocket([&](PeerConn& p) {
                   // 600 + 400 bytes reach the cap of 1000 exactly and are accepted. The last
                   // header, a final continuation announcing one byte, makes it 1001, and again
                   // that byte is not sent: the sum is checked before the payload is read.
                   p.write(ws_frame(1, std::string(600, 'a'), false) + ws_frame(0, std::string(400, 'b'), false) +
                           std::string("\x80\x01", 2));
                   p.read_to_end(5s);
                 },
                 [&](ws::WebSocket& s) {
                   auto got = s.read_message();
                   ASSERT_FALSE(got.has_value());
                   // The text says "message" where the single-frame check says "frame", which
                   // tells the two limits apart.
                   EXPECT_EQ(got.error().message(), "websocket message of 1001 bytes exceeds cap 1000");
                 },
                 cap);
}

TEST(WsRead, PingBetweenFragmentsIsAnsweredFirst) {
  ClientFrame pong;
  with_websocket(
      [&](PeerConn& p) {
        // All four frames go out at once, with the ping behind the first fragment. The pong is
        // then read while the client is still inside its single read_message call.
        p.write(ws_frame(1, "alpha", false) + ws_frame(9, "p1") + ws_frame(0, "beta", false) + ws_frame(0, "gamma"));
        pong = read_client_frame(p);
        p.read_to_end(5s);
      },
      [&](ws::WebSocket& s) {
        auto got = s.read_message();
        ASSERT_TRUE(got.has_value()) << got.error().message();
        // The ping's payload must not leak into the text, and the ping must not end the unfinished
        // message.
        EXPECT_EQ(*got, text("alphabetagamma"));
      });
  ASSERT_TRUE(pong.complete);
  EXPECT_EQ(pong.first, 0x8A);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, "p1");
}

// A control frame longer than 125 bytes fails the connection before its payload is
// taken, and no pong goes out for it; 125 bytes are still echoed.
TEST(WsRead, OversizedControlFramesFailTheConnection) {
  struct Case {
    std::uint8_t opcode;
    std::size_t length;
    std::string want;  // empty: a pong of the payload, then the text "after"
  };
  // 125 is the largest payload a control frame may have, so 125 and 126 mark the edge for a ping.
  // The pong and close rows show that the limit holds for them too.
  const Case cases[] = {
      {9, 125, ""},
      {9, 126, "websocket control frame of 126 bytes exceeds 125"},
      {9, 70000, "websocket control frame of 70000 bytes exceeds 125"},
      {10, 200, "websocket control frame of 200 bytes exceeds 125"},
      {8, 130, "websocket control frame of 130 bytes exceeds 125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.opcode) + "/" + std::to_string(c.length));
    ClientFrame answer;
    with_websocket(
        [&](PeerConn& p) {
          // The text frame gives the valid case something to return, since a ping by itself does
          // not end read_message.
          p.write(ws_frame(c.opcode, std::string(c.length, 'p')) + ws_frame(1, "after"));
          answer = read_client_frame(p, 2s);
          p.read_to_end(5s);
        },
        [&](ws::WebSocket& s) {
          auto got = s.read_message();
          if (c.want.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(*got, text("after"));
          } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message(), c.want);
          }
        });
    if (c.want.empty()) {
      ASSERT_TRUE(answer.complete);
      EXPECT_EQ(answer.first, 0x8A);
      EXPECT_EQ(answer.payload, std::string(c.length, 'p'));
    } else {
      // Unlike the violations answered with 1002, not even a close frame goes out here. The read
      // comes back incomplete.
      EXPECT_FALSE(answer.complete) << "nothing may be sent for an invalid control frame";
    }
  }
}

TEST(WsClose, AnsweredOnceWithTheReceivedCode) {
  std::vector<ClientFrame> sent;
  with_websocket(
      [&](PeerConn& p) {
        // 03 E8 is code 1000, followed by the reason.
        p.write(ws_frame(8, std::string("\x03\xe8", 2) + "bye"));
        sent.push_back(read_client_frame(p));
        p.write(ws_frame(8, ""));
        p.write(ws_frame(1, "still reading"));
        p.shutdown_write();
        // Collects whatever the client sent after its one close reply. Anything found is added as
        // a further entry, so that the size check at the end fails on it.
        const std::string rest = p.read_to_end(5s);
        if (!rest.empty()) sent.push_back(ClientFrame{static_cast<std::uint8_t>(rest[0]), 0, false, rest, true});
      },
      [&](ws::WebSocket& s) {
        auto first = s.read_message();
        ASSERT_TRUE(first.has_value()) << first.error().message();
        EXPECT_EQ(*first, close_msg(1000, "bye"));
        EXPECT_TRUE(s.close_sent());
        auto second = s.read_message();
        ASSERT_TRUE(second.has_value()) << second.error().message();
        // The second close is still handed to the caller as a message, but gets no reply because
        // one close has already gone out.
        EXPECT_EQ(*second, close_msg(std::nullopt, ""));
        auto third = s.read_message();
        ASSERT_TRUE(third.has_value());
        // A received close does not end reading: data behind it is still delivered, and the caller
        // decides when to stop.
        EXPECT_EQ(*third, text("still reading"));
        // Our own close after that sends nothing either.
        EXPECT_TRUE(s.close(1001, "later").has_value());
        ::shutdown(s.stream().native_handle(), SHUT_WR);
      });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 0x88);
  EXPECT_EQ(sent[0].payload, close_payload(1000));
}

TEST(WsClose, EmptyCloseIsAnsweredWith1000AndReasonsAreDecodedLossily) {
  struct Case {
    std::string payload;
    WsMessage want;
  };
  // One byte is too short for a code and is treated like an empty payload. In the reason the
  // invalid byte FF becomes U+FFFD (EF BF BD) while the valid character before it stays. A bad
  // reason does not fail the read, whereas invalid UTF-8 in a text message does.
  const Case cases[] = {
      {"", close_msg(std::nullopt, "")},
      {"\x03", close_msg(std::nullopt, "")},
      {close_payload(1001, "caf\xC3\xA9 \xff"), close_msg(1001, "caf\xC3\xA9 \xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    ClientFrame answer;
    with_websocket(
        [&](PeerConn& p) {
          p.write(ws_frame(8, c.payload));
          answer = read_client_frame(p);
          p.read_to_end(5s);
        },
        [&](ws::WebSocket& s) {
          auto got = s.read_message();
          ASSERT_TRUE(got.has_value()) << got.error().message();
          EXPECT_EQ(*got, c.want);
        });
    // The reply carries the received code, or 1000 where there was none, and does not repeat the
    // reason.
    EXPECT_EQ(answer.payload, close_payload(c.want.get<WsMessage::Close>()->code.value_or(1000)));
  }
}

// The close codes of the Autobahn conformance suite (cases 7.7.x and 7.9.x): valid ones
// are echoed; codes that may not be sent in a close frame are answered with 1000.
TEST(WsClose, ConformanceCodeTable) {
  struct Case {
    std::uint16_t received;
    std::uint16_t answered;
  };
  // The codes echoed lie in 1000 to 1003, 1007 to 1011 and 3000 to 4999; the rows test the edges
  // of these ranges and some values outside. For example 2999 is answered with 1000 and 3000 with
  // itself.
  const Case cases[] = {
      {1000, 1000}, {1001, 1001}, {1002, 1002}, {1003, 1003}, {1007, 1007}, {1008, 1008}, {1009, 1009},
      {1010, 1010}, {1011, 1011}, {3000, 3000}, {3999, 3999}, {4000, 4000}, {4999, 4999},
      {0, 1000},    {999, 1000},  {1004, 1000}, {1005, 1000}, {1006, 1000}, {1015, 1000}, {1016, 1000},
      {1100, 1000}, {2000, 1000}, {2999, 1000}, {5000, 1000}, {65535, 1000},
  };
  std::vector<ClientFrame> answers;
  RawPeer peer(
      [&](PeerConn& p) {
        const std::string head = accept_websocket(p);
        // The handler is the same for all connections and is not told which case it serves, so the
        // client passes the code along in a request header.
        const std::uint16_t code = static_cast<std::uint16_t>(std::stoi(kf_test::header_value(head, "X-Code")));
        p.write(ws_frame(8, close_payload(code, "r")));
        answers.push_back(read_client_frame(p));
      },
      static_cast<int>(std::size(cases)));
  const HttpClient client = test_client();
  for (const auto& c : cases) {
    auto s = client.connect_websocket(peer.url("ws"), {{"X-Code", std::to_string(c.received)}});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    auto got = s->read_message();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The caller sees the code as received, even one that may not be sent. Only the reply is
    // changed to 1000.
    EXPECT_EQ(*got, close_msg(c.received, "r"));
  }
  peer.join();
  ASSERT_EQ(answers.size(), std::size(cases));
  // Answer i belongs to case i because the client opens its connections one after the other, and
  // reads the close on each before the next.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i].first, 0x88);
    EXPECT_EQ(answers[i].payload, close_payload(cases[i].answered)) << cases[i].received;
  }
}

TEST(WsClose, SendsOnceAndNeverAgainEvenAfterAFailedWrite) {
  std::vector<ClientFrame> frames;
  with_websocket(
      [&](PeerConn& p) {
        frames.push_back(read_client_frame(p));
        frames.push_back(read_client_frame(p));
      },
      [&](ws::WebSocket& s) {
        ASSERT_TRUE(s.close(4001, "going").has_value());
        // Reports success without sending, so calling close twice is harmless. Only the close is
        // limited to one: the text after it still goes out.
        ASSERT_TRUE(s.close(1000, "again").has_value());
        ASSERT_TRUE(s.send_text("data still goes").has_value());
      });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, close_payload(4001, "going"));
  // The second frame on the wire is the text (0x81), which shows that the second close left no
  // bytes between them.
  EXPECT_EQ(frames[1].first, 0x81);

  // A close whose write fails reports it, and is not tried again.
  with_websocket([](PeerConn&) {},
                 [](ws::WebSocket& s) {
                   ::shutdown(s.stream().native_handle(), SHUT_WR);
                   // The write side was shut down just before, so this close has to fail in its
                   // write.
                   auto first = s.close(std::nullopt, "");
                   ASSERT_FALSE(first.has_value());
                   EXPECT_EQ(first.error().get<Error::Transport>()->context, "websocket");
                   // The flag is set although the write failed. The next close therefore finds
                   // nothing left to do and returns success instead of a second error.
                   EXPECT_TRUE(s.close_sent());
                   EXPECT_TRUE(s.close(1000, "").has_value());
                 });
}

// A read timeout keeps what was received: the next call continues the frame and the
// message. Splits in the header, the extended length, the payload and between fragments.
TEST(WsTimeout, ReadTimeoutLosesNothing) {
  const std::string mid(300, 'm');
  struct Case {
    std::string name;
    std::string first;
    std::string second;
    WsMessage want;
  };
  // 300 bytes need the 16-bit length form, so the header has 4 bytes and the frame 304. Cutting
  // after 3 bytes leaves one of the two length bytes missing. The header of the 70000-byte frame
  // has 10 bytes, and cutting after 5 delivers three of its eight length bytes.
  const std::string f1 = ws_frame(1, mid);
  const std::string big = ws_frame(2, std::string(70000, 'b'));
  const Case cases[] = {
      {"inside the payload", f1.substr(0, f1.size() / 2), f1.substr(f1.size() / 2), text(mid)},
      {"inside the first two bytes", f1.substr(0, 1), f1.substr(1), text(mid)},
      {"inside the extended length", f1.substr(0, 3), f1.substr(3), text(mid)},
      {"inside the 64-bit length", big.substr(0, 5), big.substr(5), binary(std::string(70000, 'b'))},
      {"between fragments", ws_frame(1, "first", false), ws_frame(0, "second"), text("firstsecond")},
      {"after a ping", ws_frame(1, "fi", false) + ws_frame(9, "pp"), ws_frame(0, "nal"), text("final")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rest is sent only once the client's first read has timed out (at least 300 ms
    // after the first part), so the timeout is certain even on a slow machine.
    std::promise<void> go;
    auto went = go.get_future();
    with_websocket(
        [&](PeerConn& p) {
          p.write(c.first);
          const auto sent = std::chrono::steady_clock::now();
          // Bounded, so that the peer goes on and can be joined even if the client side gives up
          // before it sets the promise.
          went.wait_for(10s);
          std::this_thread::sleep_until(sent + 300ms);
          p.write(c.second);
          p.read_to_end(5s);
        },
        [&](ws::WebSocket& s) {
          // Shorter than the 300 ms the peer holds back the rest, so the first read runs out
          // before the second part can arrive.
          ASSERT_TRUE(s.stream().set_read_timeout(200ms).has_value());
          auto got = s.read_message();
          // Set before the assertions, because a failing one would leave the callback and keep the
          // peer waiting for its full 10 s.
          go.set_value();
          ASSERT_FALSE(got.has_value());
          const auto* t = got.error().get<Error::Transport>();
          ASSERT_NE(t, nullptr) << got.error().message();
          EXPECT_EQ(t->context, "websocket");
          EXPECT_TRUE(t->source.is_timeout()) << got.error().message();
          // Later calls may time out again; none loses a byte.
          for (int i = 0; i < 50; ++i) {
            got = s.read_message();
            if (got.has_value() || !got.error().is_timeout()) break;
          }
          ASSERT_TRUE(got.has_value()) << got.error().message();
          EXPECT_EQ(*got, c.want);
        });
  }
}

}  // namespace

namespace {

// A message over the message cap is read past and dropped fragment by fragment, never
// joined (its pings are still answered); the messages around it come through.
TEST(WsRead, MessagesOverTheMessageCapAreDroppedUnjoined) {
  const std::size_t message_cap = 1000;
  ClientFrame pong;
  with_websocket(
      [&](PeerConn& p) {
        p.write(ws_frame(1, "before") +
                // 1,800 bytes in three fragments, a ping between them
                ws_frame(1, std::string(600, 'a'), false) + ws_frame(9, "p1") + ws_frame(0, std::string(600, 'b'), false) +
                ws_frame(0, std::string(600, 'c')) +
                // one frame alone over the cap, binary or text
                ws_frame(2, std::string(1001, 'd')) + ws_frame(1, std::string(1001, 'e')) +
                // exactly the cap, joined
                ws_frame(1, std::string(500, 'f'), false) + ws_frame(0, std::string(500, 'g')) + ws_frame(1, "after"));
        pong = read_client_frame(p);
        p.read_to_end(5s);
      },
      [&](ws::WebSocket& s) {
        // This cap is separate from the frame cap, which stays at 64 MiB. Going over the frame cap
        // fails the read, while going over the message cap only drops the message, so a frame of
        // 1001 bytes passes the first and is discarded by the second.
        s.set_message_cap(message_cap);
        // Six messages are sent and three come back. The 1800-byte one and the two of 1001 bytes
        // are missing, while 500 + 500 is exactly the cap and is kept. Dropped messages are not
        // reported to the caller.
        const WsMessage want[] = {text("before"), text(std::string(500, 'f') + std::string(500, 'g')), text("after")};
        for (const auto& w : want) {
          auto got = s.read_message();
          ASSERT_TRUE(got.has_value()) << got.error().message();
          EXPECT_EQ(*got, w);
        }
      },
      64 * 1024 * 1024);
  ASSERT_TRUE(pong.complete);
  EXPECT_EQ(pong.payload, "p1");
}

// Buffered output: frames wait in the outbox while the peer does not read, reading goes
// on, and a pong goes out behind the frame begun, never inside it.
TEST(WsWrite, BufferedOutputWaitsWhileReadingGoesOn) {
  // 4 MiB is far more than the two 64 KiB socket buffers set below can take, so part of the frame
  // has to stay in the outbox until the peer reads.
  const std::string big(4 * 1024 * 1024, 'x');
  std::promise<void> read_now;
  auto reading = read_now.get_future();
  std::vector<ClientFrame> frames;
  with_websocket(
      [&](PeerConn& p) {
        // Small buffers on both sides, so that the frame cannot fit into them.
        const int small = 64 * 1024;
        (void)::setsockopt(p.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        p.write(ws_frame(9, "p1") + ws_frame(1, "hello"));
        // The peer holds back its reading until the client has received "hello". The limit of 10 s
        // keeps a failed client from hanging it.
        reading.wait_for(10s);
        for (int i = 0; i < 2; ++i) frames.push_back(read_client_frame(p));
        p.read_to_end(5s);
      },
      [&](ws::WebSocket& s) {
        // Needed for the flush below: on a blocking socket it could wait for a peer that itself
        // waits for read_now.
        ASSERT_TRUE(s.stream().set_nonblocking());
        const int small = 64 * 1024;
        ASSERT_EQ(::setsockopt(s.stream().native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        s.buffer_output();
        ASSERT_TRUE(s.queue_frame(ws::Opcode::Text, big));
        // Success means only that no error occurred. What the socket did not take stays pending
        // and needs further calls.
        ASSERT_TRUE(s.flush_output());
        EXPECT_GT(s.output_pending(), 0u);  // the peer reads nothing yet
        std::optional<WsMessage> got;
        // On the non-blocking socket a read with no data ends as a timeout error, so it is tried
        // again, up to 2000 times 10 ms or about 20 s. The ping comes before "hello", so its pong
        // is queued during these reads.
        for (int i = 0; i < 2000 && !got; ++i) {
          auto m = s.read_message();
          if (m) got = *m;
          else ASSERT_TRUE(m.error().is_timeout()) << m.error().message();
          std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(got, text("hello"));
        // Released only after the message has arrived, which proves that reading did not depend on
        // the big frame getting out.
        read_now.set_value();
        // Each flush sends what the socket accepts at that moment. The loop is bounded at 4000
        // rounds of 5 ms, about 20 s.
        for (int i = 0; i < 4000 && s.output_pending() > 0; ++i) {
          ASSERT_TRUE(s.flush_output());
          std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(s.output_pending(), 0u);
      });
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].complete);
  // The full size of the first frame together with a pong as the second shows that the pong was
  // not written into the middle of the big frame.
  EXPECT_EQ(frames[0].payload.size(), big.size());
  EXPECT_EQ(frames[1].first, 0x8A);
  EXPECT_EQ(frames[1].payload, "p1");
}

// The handshake as a whole ends at the WebSocket timeout, however often the peer sends
// a byte; a stop ends it (and the connect before it) within a short while. In every case
// the socket is gone when the call returns.
TEST(WsHandshake, DeadlineAndStopEndTheHandshake) {
  // Trickle sends a byte about every 100 ms, so a limit on single reads would not end the
  // handshake. Silent sends nothing after the request.
  enum class Peer { Trickle, Silent };
  struct Case {
    const char* name;
    Peer peer;
    bool stop;
  };
  const Case cases[] = {{"a byte every 100 ms, deadline", Peer::Trickle, false},
                        {"a byte every 100 ms, stop", Peer::Trickle, true},
                        {"no answer, stop", Peer::Silent, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> peer_saw_close{false};
    RawPeer peer([&](PeerConn& p) {
      p.read_until("\r\n\r\n");
      // Ends the peer by itself after 8 s, so a client that keeps its socket open makes the test
      // fail instead of hang.
      const auto until = std::chrono::steady_clock::now() + 8s;
      // Opens a header line that is not finished, so the client stays in the reading of the
      // response head however many bytes follow.
      if (c.peer == Peer::Trickle) p.write("HTTP/1.1 101 Switching Protocols\r\nX-Pad: ");
      while (std::chrono::steady_clock::now() < until) {
        pollfd pfd{p.fd(), POLLIN, 0};
        // The 100 ms wait does two jobs: it paces the trickle and it notices when the client
        // closes.
        if (::poll(&pfd, 1, 100) == 1) {
          char byte;
          // Zero is an orderly close and a negative value an error such as a reset. Both count as
          // the socket being gone.
          if (::recv(p.fd(), &byte, 1, 0) <= 0) {
            peer_saw_close = true;
            return;
          }
        }
        if (c.peer == Peer::Trickle && !p.write("a")) {
          peer_saw_close = true;
          return;
        }
      }
    });
    HttpClient client = test_client();
    client.ws_timeout = 1s;  // each byte comes well within it
    auto stop = std::make_shared<std::atomic<bool>>(false);
    client.stop = stop;
    std::thread stopper;
    if (c.stop) {
      // Long enough that the deadline cannot be what ends these cases. Only the stop flag, set
      // after 300 ms, can end them within the 3 s allowed.
      client.ws_timeout = 60s;
      stopper = std::thread([stop] {
        std::this_thread::sleep_for(300ms);
        stop->store(true);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto sock = client.connect_websocket(peer.url("ws"), {});
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT: leaving the scope with a thread still joinable would
    // terminate the whole program.
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(sock.has_value());
    EXPECT_LT(took, 3s) << sock.error().message();
    EXPECT_EQ(sock.error().message(), c.stop ? "failed to reach 127.0.0.1: stopped"
                                             : "failed to reach 127.0.0.1: deadline of the exchange passed");
    // Joined before the flag is read, because the peer may notice the close a little after the
    // client's call has returned.
    peer.join();
    EXPECT_TRUE(peer_saw_close);
  }
}

// A stop ends a request in its connect wait and in its reads; a whole request ends at
// the HTTP timeout however often the peer sends a byte.
TEST(HttpRequest, DeadlineAndStopEndTheRequest) {
  for (const bool stop_it : {false, true}) {
    SCOPED_TRACE(stop_it ? "stop" : "deadline");
    RawPeer peer([&](PeerConn& p) {
      p.read_until("\r\n\r\n");
      p.write("HTTP/1.1 200 OK\r\nX-Pad: ");
      // At most 80 bytes, about 8 s, and it stops early once a write fails because the client has
      // closed.
      for (int i = 0; i < 80 && p.write("a"); ++i) std::this_thread::sleep_for(100ms);
    });
    HttpClient client = test_client();
    // In the stop case the timeout is moved out of reach, in the deadline case it is 1 s. The
    // expected error text can therefore come from one cause only.
    client.http_timeout = stop_it ? 60s : 1s;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    client.stop = stop;
    // The thread runs in both cases and sets the flag only in the stop case, so the join below
    // needs no condition.
    std::thread stopper([stop, stop_it] {
      std::this_thread::sleep_for(300ms);
      if (stop_it) stop->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    auto response = client.request(peer.url("http"), {});
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    ASSERT_FALSE(response.has_value());
    EXPECT_LT(took, 3s) << response.error().message();
    // The same two texts as for the handshake: a caller sees one wording for a stop and one for a
    // passed deadline, whichever kind of exchange was cut short.
    EXPECT_EQ(response.error().message(), stop_it ? "failed to reach 127.0.0.1: stopped"
                                                  : "failed to reach 127.0.0.1: deadline of the exchange passed");
    peer.join();
  }
}

}  // namespace
