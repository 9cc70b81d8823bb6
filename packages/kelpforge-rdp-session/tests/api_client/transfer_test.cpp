// Reading answers: the size cap, the time-out, broken and odd bodies, over the Node peer's
// scripted answers and an in-process server for exact bytes.

#include "api_client/api_client_support.hpp"
#include "kf_test/raw_server.hpp"

namespace kelpforge_rdp_session::api_client::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An envelope of a device list whose compact JSON text is exactly `size` bytes.
std::string list_envelope_of_size(std::size_t size) {
  const std::string head = R"({"success":true,"data":{"devices":[],"pad":")";
  const std::string tail = R"("}})";
  // The head takes 44 bytes and the tail 3, so a size of 1048576 gets 1048529 bytes of padding. A
  // size under 47 would wrap the unsigned subtraction.
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

using ApiClientTransfer = ServicePeerTest;

// The cap is inclusive. Both framings are tried because a declared length can be refused from the
// head alone, while a chunked body has to be counted as it arrives.
TEST_F(ApiClientTransfer, BodyOfExactlyTheCapIsAccepted) {
  const std::string body = list_envelope_of_size(MAX_RESPONSE_BYTES);
  ASSERT_EQ(body.size(), 1048576u);
  for (const char* length : {"declared", "chunked"}) {
    ASSERT_TRUE(peer().script(json::array({{{"body", body}, {"length", length}, {"chunkSize", 65536}}})));
    auto listed = client().list_devices(std::nullopt, true);
    ASSERT_TRUE(listed) << length << ": " << listed.error().message();
    EXPECT_TRUE(listed->empty());
  }
}

TEST_F(ApiClientTransfer, DeclaredLengthAboveTheCapFailsBeforeTheBodyIsRead) {
  // The body never comes: waiting for it would end in the time-out instead.
  ASSERT_TRUE(peer().script(json::array({{{"length", 1048577}, {"body", ""}, {"hold", true}}})));
  ClientSettings settings;
  settings.timeout = 20s;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(api_text(client("t", settings).list_devices(std::nullopt, true)),
            "api: response Content-Length 1048577 exceeds cap 1048576");
  // A client that waited for the held body would use up its 20 seconds and miss this 15-second
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(ApiClientTransfer, UndeclaredBodyFailsAtTheChunkThatCrossesTheCap) {
  // One byte over, and the answer is never finished: only the cap can end the read early.
  ASSERT_TRUE(peer().script(json::array(
      {{{"fill", {{"byte", "a"}, {"count", 1048577}}}, {"length", "chunked"}, {"chunkSize", 65536}, {"hold", true}}})));
  ClientSettings settings;
  settings.timeout = 20s;
  // Sixteen chunks of 65536 bytes make exactly 1048576, so it is the single byte after them that
  // crosses the cap. The time-out would give a different text.
  EXPECT_EQ(api_text(client("t", settings).list_devices(std::nullopt, true)),
            "api: response body exceeds cap of 1048576 bytes");
}

TEST_F(ApiClientTransfer, UnderstatedLengthIsReadOnlyAsFarAsDeclared) {
  // Content-Length 2 with more bytes behind it: the answer is the declared two bytes.
  ASSERT_TRUE(peer().script(json::array({{{"status", 500}, {"length", 2}, {"body", "ok and then some"}}})));
  // The error status is what makes the body visible: its text is quoted in the message, which
  // shows that reading stopped after "ok".
  EXPECT_EQ(api_text(client().list_devices(std::nullopt, true)), "api: HTTP 500 Internal Server Error: ok");
}

// The server holds the connection without sending a byte. A failure before the head names the
// method and URL, unlike the "read body: " prefix of later failures.
TEST_F(ApiClientTransfer, TimeOutBeforeTheHeadIsASendFailure) {
  kf_test::RawServer silent({.bytes = "", .hold = true});
  ClientSettings settings;
  settings.timeout = 300ms;
  const std::string text =
      api_text(ApiClient(silent.base_url(), BearerToken("t"), settings).list_devices(std::nullopt, true));
  EXPECT_TRUE(text.starts_with("GET " + silent.base_url() + "/v1/rdp/devices?is_active=true: ")) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(ApiClientTransfer, TimeOutWhileReadingTheBodyIsABodyFailure) {
  // The head is complete and promises 100 bytes, but only 10 follow, so the time runs out while
  // the client waits for the other 90.
  kf_test::RawServer stalling({.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"success\"", .hold = true});
  ClientSettings settings;
  settings.timeout = 300ms;
  const std::string text =
      api_text(ApiClient(stalling.base_url(), BearerToken("t"), settings).list_devices(std::nullopt, true));
  EXPECT_TRUE(text.starts_with("read body: ")) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(ApiClientTransfer, ConnectionCutInsideTheBodyIsABodyFailure) {
  // Only 15 of the 100 declared bytes arrive before the connection is destroyed. The short body
  // must be reported as a read failure and not passed on to the JSON decoder.
  ASSERT_TRUE(peer().script(json::array({{{"length", 100}, {"body", R"({"success":true)"}, {"destroyAfterBody", true}}})));
  const std::string text = api_text(client().list_devices(std::nullopt, true));
  EXPECT_TRUE(text.starts_with("read body: ")) << text;
}

TEST_F(ApiClientTransfer, BodyThatIsNotUtf8) {
  // Base64 is needed because a lone 0xFF cannot stand in the JSON text of the script. Six bytes,
  // {"a":", come before it, hence index 6 in the message.
  ASSERT_TRUE(peer().script(json::array({{{"bodyBase64", "eyJhIjoi/yJ9"}}})));  // {"a":"\xff"}
  EXPECT_EQ(api_text(client().list_devices(std::nullopt, true)),
            "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 6");
}

// The scripted answers are used up in order, one for each call, so the calls below must keep the
// order of the array.
TEST_F(ApiClientTransfer, AnswersWithoutAnEnvelope) {
  // 6 + 294 = 300 bytes, enough for the error text to be cut to 256 bytes and an ellipsis.
  const std::string html = "<html>" + std::string(294, 'x');
  ASSERT_TRUE(peer().script(json::array({
      {{"status", 502}, {"body", html}},
      {{"status", 502}, {"body", "Bad gatewy"}},
      {{"status", 200}, {"json", {{"devices", json::array({{{"id", "d"},
                                                           {"device_name", "n"},
                                                           {"os_family", "f"},
                                                           {"pq_identity_pubkey_hash", "h"}}})}}}},
      {{"status", 200}, {"json", json::array()}},
      {{"status", 200}, {"body", "not json"}},
      {{"status", 404}, {"json", {{"success", false}, {"error", {{"code", "NOT_FOUND"}, {"message", "gone"}}}}}},
      {{"status", 200}, {"json", {{"success", false}}}},
  })));
  EXPECT_EQ(api_text(client().list_devices(std::nullopt, true)), "api: HTTP 502 Bad Gateway: " + html.substr(0, 256) + "\u2026");
  EXPECT_EQ(api_text(client().list_devices(std::nullopt, true)), "api: HTTP 502 Bad Gateway: Bad gatewy");
  // A 200 answer holding the list without an envelope is still decoded. The fields it leaves out
  // take defaults: null capabilities and an inactive device.
  auto bare = client().list_devices(std::nullopt, true);
  ASSERT_TRUE(bare) << bare.error().message();
  ASSERT_EQ(bare->size(), 1u);
  EXPECT_TRUE((*bare)[0].capabilities.is_null());
  EXPECT_FALSE((*bare)[0].is_active);
  EXPECT_EQ(api_text(client().list_devices(std::nullopt, true)), "api: decode invalid type: sequence, expected struct ListResp");
  EXPECT_TRUE(api_text(client().list_devices(std::nullopt, true)).starts_with("api: decode syntax error"));
  auto coded = client().list_devices(std::nullopt, true);
  ASSERT_FALSE(coded);
  // When the body carries an error envelope, its code and message replace the HTTP status in the
  // text.
  EXPECT_EQ(coded.error().message(), "api error (NOT_FOUND): gone");
  EXPECT_EQ(api_text(client().list_devices(std::nullopt, true)), "api: success=false with no error envelope (200 OK)");
}

TEST_F(ApiClientTransfer, ExactBytesFromAnInProcessServer) {
  struct Case {
    const char* name;
    std::string answer;
    std::string want;
  };
  // The phrase in the message comes from the status code and not from the server, so "Whatever"
  // does not appear. In the trailer case the Content-Length is above the cap but comes after the
  // body, where it must not count as a declared length.
  const Case cases[] = {
      {"status without a phrase", kf_test::http_answer("599 Whatever", "oops"), "api: HTTP 599 <unknown status code>: oops"},
      {"interim answer before the final one",
       "HTTP/1.1 100 Continue\r\n\r\n" + kf_test::http_answer("200 OK", R"({"success":false})"),
       "api: success=false with no error envelope (200 OK)"},
      {"chunked with a trailer",
       "HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbusy\r\n0\r\nContent-Length: 9999999\r\n\r\n",
       "api: HTTP 503 Service Unavailable: busy"},
      {"redirect is not followed (the token stays with the API host)",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n",
       "api: HTTP 302 Found: "},
      {"body until the connection closes", "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\nno length",
       "api: HTTP 400 Bad Request: no length"},
  };
  for (const Case& c : cases) {
    // Each case gets its own server, so its bytes cannot mix with those of another answer.
    kf_test::RawServer server({.bytes = c.answer});
    EXPECT_EQ(api_text(ApiClient(server.base_url(), BearerToken("t")).list_devices(std::nullopt, true)), c.want)
        << c.name;
  }
}

TEST_F(ApiClientTransfer, EmptyTokenIsSentAsBearerAndNothingMore) {
  kf_test::RawServer server({.bytes = kf_test::http_answer("200 OK", R"({"success":true,"data":{"devices":[]}})")});
  ASSERT_TRUE(ApiClient(server.base_url(), BearerToken("")).list_devices(std::nullopt, true));
  // front() needs at least one recorded request, so this wait has to succeed first.
  ASSERT_TRUE(server.wait_for_requests(1));
  const std::string request = server.requests().front();
  EXPECT_TRUE(request.starts_with("GET /v1/rdp/devices?is_active=true HTTP/1.1\r\n")) << request;
  // The space after "Bearer" stays even though nothing follows it.
  EXPECT_NE(request.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: kelpforge-rdp-session/0.1.0\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client::testing
