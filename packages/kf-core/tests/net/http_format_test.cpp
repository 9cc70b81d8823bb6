// The request serialiser, the status line and head parsers, and the chunked decoder,
// on fixed bytes.
#include <gtest/gtest.h>

#include "kf_core/net/http.hpp"

namespace {

namespace http = kf_core::net::http;
using kf_core::net::url::Url;

// For URLs that are known to parse: the result is dereferenced in either case, so pass no text
// that is meant to fail.
Url url_of(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return *u;
}

TEST(HttpRequestBytes, ClientHeadersThenCallerHeadersInOrder) {
  http::Request req;
  req.method = http::Method::Post;
  req.header("Authorization", "Bearer t").header("X-Two", "2").header("x-two", "again");
  req.body = std::string("{\"a\":1}");
  // The client's headers come first, then the caller's in the order they were added, and
  // Content-Length last, 7 for {"a":1}. "X-Two" and "x-two" are the same name in HTTP, yet both
  // lines are sent and neither is merged or respelled.
  EXPECT_EQ(http::build_request_bytes(url_of("https://api.example/v1/x?y=1"), req, "kelpforge-cli/0.1.0"),
            "POST /v1/x?y=1 HTTP/1.1\r\n"
            "Host: api.example\r\n"
            "User-Agent: kelpforge-cli/0.1.0\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "Authorization: Bearer t\r\n"
            "X-Two: 2\r\n"
            "x-two: again\r\n"
            "Content-Length: 7\r\n"
            "\r\n"
            "{\"a\":1}");
}

TEST(HttpRequestBytes, MethodsAndNoBody) {
  const std::pair<http::Method, std::string_view> methods[] = {{http::Method::Get, "GET"},
                                                               {http::Method::Post, "POST"},
                                                               {http::Method::Put, "PUT"},
                                                               {http::Method::Patch, "PATCH"},
                                                               {http::Method::Delete, "DELETE"}};
  for (const auto& [m, text] : methods) {
    http::Request req;
    req.method = m;
    // A URL without a path asks for "/". As the body is absent, no Content-Length is written, not
    // even for POST or PUT.
    EXPECT_EQ(http::build_request_bytes(url_of("http://h:8080"), req, "ua"),
              std::string(text) + " / HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: ua\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  }
}

TEST(HttpRequestBytes, HostPortRule) {
  struct Case {
    std::string_view url;
    std::string_view host_line;
  };
  // A port is left out when it is the default of the URL's own scheme. 443 therefore vanishes for
  // https but stays for http, and the reverse holds for 80. The CRLF in the expected text matters:
  // without it "Host: h" would also be found in "Host: h:80".
  const Case cases[] = {{"https://h/p", "Host: h\r\n"},
                        {"https://h:80/p", "Host: h:80\r\n"},
                        {"http://h:443/p", "Host: h:443\r\n"},
                        {"http://h:80/p", "Host: h\r\n"},
                        {"http://[::1]:8080/x", "Host: [::1]:8080\r\n"},
                        {"https://[::1]:443/x", "Host: [::1]\r\n"}};
  for (const auto& c : cases) {
    const std::string bytes = http::build_request_bytes(url_of(c.url), http::Request{}, "ua");
    EXPECT_NE(bytes.find(c.host_line), std::string::npos) << c.url << "\n" << bytes;
  }
}

TEST(HttpRequestBytes, CallerOwnHostUserAgentAcceptAndLengthReplaceOurs) {
  http::Request req;
  req.header("ACCEPT", "application/json")
      .header("host", "other")
      .header("User-agent", "mine")
      .header("content-LENGTH", "3")
      .header("Connection", "keep-alive");
  req.body = std::string("abc");
  // Names are matched without regard to case, and a header given by the caller drops the client's
  // own line while keeping the caller's spelling and place. Connection is the exception: the
  // client's "close" is still sent, ahead of the caller's line. The caller's length is used and no
  // second one is added.
  EXPECT_EQ(http::build_request_bytes(url_of("http://h/"), req, "ua"),
            "GET / HTTP/1.1\r\n"
            "Connection: close\r\n"
            "ACCEPT: application/json\r\n"
            "host: other\r\n"
            "User-agent: mine\r\n"
            "content-LENGTH: 3\r\n"
            "Connection: keep-alive\r\n"
            "\r\n"
            "abc");
}

TEST(HttpRequestBytes, EmptyBodyStillHasLength) {
  http::Request req;
  // An empty string is still a body, unlike an unset optional, so the length of 0 is announced.
  req.body = std::string();
  EXPECT_NE(http::build_request_bytes(url_of("http://h/"), req, "ua").find("Content-Length: 0\r\n\r\n"),
            std::string::npos);
}

TEST(HttpRequest, JsonBodyKeepsMemberOrderAndAlwaysAddsContentType) {
  http::Request req;
  req.header("Content-Type", "text/plain");
  kf_core::util::json::OrderedValue v;
  v["deviceId"] = "d1";
  // Added after "deviceId" although it sorts before it, so the expected text would show any
  // sorting of the keys.
  v["a"] = 1;
  req.json_body(v);
  ASSERT_TRUE(req.body.has_value());
  EXPECT_EQ(*req.body, R"({"deviceId":"d1","a":1})");
  ASSERT_EQ(req.headers.size(), 2u);
  // json_body appends its header and does not look for an earlier one: the text/plain line stays
  // at index 0 and both would be sent.
  EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));

  http::Request bad;
  bad.json_body(kf_core::util::json::Value(std::string("\xff")));  // invalid UTF-8 is replaced, never thrown
  EXPECT_EQ(*bad.body, "\"\xEF\xBF\xBD\"");
}

TEST(HttpRequest, CheckRefusesLineBreaksWithoutShowingTheValue) {
  const Url u = url_of("http://h/p");
  struct Case {
    http::Headers headers;
    std::string_view want;  // empty: accepted
  };
  // Values are refused for CR, LF or NUL, which could end the line and start a new header. Names
  // are stricter: an empty one, a space or a colon is refused as well. A bad name is quoted with
  // its line breaks escaped, so the message stays on one line. The NUL row passes its length, or
  // the string would end after "a".
  const Case cases[] = {
      {{{"Authorization", "Bearer ok"}}, ""},
      {{{"Authorization", "Bearer secret\r\nX-Evil: 1"}}, "invalid value for HTTP header Authorization: CR, LF or NUL"},
      {{{"X", std::string("a\0b", 3)}}, "invalid value for HTTP header X: CR, LF or NUL"},
      {{{"X", "a\nb"}}, "invalid value for HTTP header X: CR, LF or NUL"},
      {{{"Bad Name", "v"}}, "invalid HTTP header name \"Bad Name\""},
      {{{"", "v"}}, "invalid HTTP header name \"\""},
      {{{"X:Y", "v"}}, "invalid HTTP header name \"X:Y\""},
      {{{"X\r\n", "v"}}, "invalid HTTP header name \"X\\r\\n\""},
  };
  for (const auto& c : cases) {
    auto r = http::check_request(u, c.headers, "ua");
    if (c.want.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << c.want;
      EXPECT_EQ(r.error().message(), c.want);
      // Counts for the row with "Bearer secret": the message may name the header but not repeat
      // its value.
      EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
    }
  }
  // Url::parse lets a space and even CR LF through in the path, so this check is what keeps them
  // out of the request line.
  EXPECT_EQ(http::check_request(url_of("http://h/a b"), {}, "ua").error().message(), "invalid characters in URL path");
  EXPECT_EQ(http::check_request(url_of("http://h/a\r\nX: y"), {}, "ua").error().message(),
            "invalid characters in URL path");
  EXPECT_EQ(http::check_request(u, {}, "ua\r\n").error().message(), "invalid user agent: CR, LF or NUL");
}

TEST(HttpStatusLine, Table) {
  struct Case {
    std::string_view line;
    std::optional<std::uint16_t> want;
  };
  // Exactly one space must stand between version and code, so two spaces leave an empty code and a
  // tab does not separate. What follows "HTTP/" is not examined and may even be empty. The code is
  // a 16-bit number with an optional plus sign: 65535 is read, 65536 overflows and gives no value.
  // The range 100 to 599 is not enforced here.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},   {"HTTP/1.1 200", 200},     {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/2 101 x y z", 101},  {"HTTP/ 1", 1},            {"HTTP/1.1 999", 999},
      {"HTTP/1.1 +204", 204},     {"HTTP/1.1 65535 x", 65535},
      {"HTTP/1.1  200 OK", std::nullopt}, {"HTTX/1.1 200", std::nullopt}, {"HTTP 200", std::nullopt},
      {"HTTP/1.1", std::nullopt}, {"HTTP/1.1 ", std::nullopt}, {"HTTP/1.1 +", std::nullopt},
      {"HTTP/1.1 -1", std::nullopt}, {"HTTP/1.1 65536", std::nullopt}, {"HTTP/1.1 2x0", std::nullopt},
      {"http/1.1 200", std::nullopt}, {"", std::nullopt}, {"HTTP/1.1\t200", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::parse_status_line(c.line), c.want) << c.line;
}

TEST(HttpHead, HeadersSplitAtTheFirstColonAndTrimmed) {
  // The parser does not stop at a blank line: it skips it like any line without a colon and goes
  // on, so the caller has to cut the head off first. The last line needs no CRLF. ":novalue" is
  // kept with an empty name.
  auto head = http::parse_response_head(
      "HTTP/1.1 200 OK\r\nX: a: b\r\nno colon here\r\n\r\n  Spaced-Name  :  v  \r\nEmpty:\r\n:novalue", "h");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  const http::Headers want = {{"X", "a: b"}, {"Spaced-Name", "v"}, {"Empty", ""}, {"", "novalue"}};
  EXPECT_EQ(head->headers, want);
}

TEST(HttpHead, BadStatusLineIsQuoted) {
  struct Case {
    std::string_view head;
    std::string_view want;
  };
  const Case cases[] = {
      {"abc", "invalid response from h: bad status line: \"abc\""},
      {"HTTP/1.1  200 OK", "invalid response from h: bad status line: \"HTTP/1.1  200 OK\""},
      {"say \"hi\"\t\\", "invalid response from h: bad status line: \"say \\\"hi\\\"\\t\\\\\""},
      {"\x01\x7f", "invalid response from h: bad status line: \"\\u{1}\\u{7f}\""},
      {"caf\xC3\xA9 \xFF", "invalid response from h: bad status line: \"caf\xC3\xA9 \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    auto head = http::parse_response_head(c.head, "h");
    ASSERT_FALSE(head.has_value()) << c.head;
    EXPECT_EQ(head.error().message(), c.want);
  }
}

TEST(HttpChunked, Table) {
  struct Case {
    std::string_view raw;
    std::string_view want;   // decoded body, when no error
    std::string_view error;  // message of InvalidResponse, empty when decoding succeeds
  };
  // Sizes are hexadecimal in either case, so "A" and "a" both mean 10; spaces, a plus sign,
  // leading zeros and an extension after ";" are tolerated. Decoding ends at the line with size 0,
  // and neither trailers nor a final blank line are required. 10000000000000000 is 2^64 and
  // overflows to a bad size. ffffffffffffffff still fits into 64 bits and must fail as too long,
  // so the bounds check may not add it to an offset that would wrap.
  const Case cases[] = {
      {"5;ext=1\r\nhello\r\n0\r\n", "hello", ""},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", ""},
      {"5\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", "hello", ""},
      {"0\r\n", "", ""},
      {"A\r\n0123456789\r\n0\r\n", "0123456789", ""},
      {"a\r\n0123456789\r\n0\r\n", "0123456789", ""},
      {"+3\r\nabc\r\n0\r\n", "abc", ""},
      {" 3 ; x=y \r\nabc\r\n0\r\n", "abc", ""},
      {"0000000000000000000003\r\nabc\r\n0\r\n", "abc", ""},
      {"5\r\nhel", "", "chunk longer than buffer"},
      {"5\r\nhelloXY0\r\n", "", "missing CRLF after chunk"},
      {"5\r\nhello", "", "missing CRLF after chunk"},
      {"5\r\nhello\r", "", "missing CRLF after chunk"},
      {"g\r\n", "", "bad chunk size"},
      {"\r\n", "", "bad chunk size"},
      {"+\r\n", "", "bad chunk size"},
      {"-1\r\n", "", "bad chunk size"},
      {";ext\r\n", "", "bad chunk size"},
      {"0x5\r\nhello\r\n", "", "bad chunk size"},
      {"10000000000000000\r\n", "", "bad chunk size"},
      {"ffffffffffffffff\r\nab\r\n", "", "chunk longer than buffer"},
      {"\xff\r\n", "", "non-utf8 chunk size"},
      {"5\r\nhello\r\n", "", "truncated chunk size"},
      {"", "", "truncated chunk size"},
      {"5", "", "truncated chunk size"},
      {"5\r", "", "truncated chunk size"},
      {"5;x", "", "truncated chunk size"},
  };
  for (const auto& c : cases) {
    auto body = http::decode_chunked(c.raw, "h");
    if (c.error.empty()) {
      ASSERT_TRUE(body.has_value()) << c.raw << ": " << body.error().message();
      EXPECT_EQ(*body, c.want) << c.raw;
    } else {
      // There is no partial result: "5\r\nhello\r\n" fails as a whole because the last chunk is
      // absent, even though "hello" was complete.
      ASSERT_FALSE(body.has_value()) << c.raw;
      EXPECT_EQ(body.error().message(), "invalid response from h: " + std::string(c.error)) << c.raw;
    }
  }
}

}  // namespace
