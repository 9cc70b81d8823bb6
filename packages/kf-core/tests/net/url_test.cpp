/*
 * Checks URL parsing through tables of inputs, covering accepted URLs, refused ones and the Host
 * header built from a parsed URL. Parsing is deliberately narrow: it splits scheme, host, port and
 * path, drops the fragment, and neither decodes percent escapes nor separates user information.
 * Error texts are compared in full, so changing a message means changing its row here.
 */
#include <gtest/gtest.h>

#include "kf_core/net/url.hpp"

namespace {

using kf_core::net::url::Url;

// The expected host has no IPv6 brackets, and the path keeps its query but never a fragment.
struct Good {
  std::string_view in;
  std::string_view host;
  std::uint16_t port;
  std::string_view path;
  bool tls;
  bool websocket;
};

TEST(Url, ParsesTheFourSchemes) {
  // The scheme ignores case, but the host keeps its own. The fragment is cut before the path is
  // looked for, so "h#frag/x" has the path "/". The last colon starts the port, making "a:b:82"
  // host "a:b" and port 82. Without a slash, "h?q=1" stays whole as the host. Outer whitespace is
  // trimmed, including the ideographic space U+3000.
  const Good cases[] = {
      {"HTTPS://Host:8443/a?b=1#frag", "Host", 8443, "/a?b=1", true, false},
      {"http://h", "h", 80, "/", false, false},
      {"https://h", "h", 443, "/", true, false},
      {"ws://h/x", "h", 80, "/x", false, true},
      {"WsS://h/x/y?z", "h", 443, "/x/y?z", true, true},
      {"http://h:+80", "h", 80, "/", false, false},
      {"http://h:0/", "h", 0, "/", false, false},
      {"http://h:65535/", "h", 65535, "/", false, false},
      {"http://[::1]:8080/x", "::1", 8080, "/x", false, false},
      {"https://[::1]/", "::1", 443, "/", true, false},
      {"  \u3000http://h/p \t\n", "h", 80, "/p", false, false},
      {"http://h#frag/x", "h", 80, "/", false, false},
      {"http://h/p#f#g", "h", 80, "/p", false, false},
      {"http://user@h:81/", "user@h", 81, "/", false, false},
      {"http://a:b:82/", "a:b", 82, "/", false, false},
      {"http://h?q=1", "h?q=1", 80, "/", false, false},
      {"http://%41/", "%41", 80, "/", false, false},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.in);
    ASSERT_TRUE(url.has_value()) << c.in << ": " << url.error().message();
    EXPECT_EQ(url->host, c.host) << c.in;
    EXPECT_EQ(url->port, c.port) << c.in;
    EXPECT_EQ(url->path, c.path) << c.in;
    EXPECT_EQ(url->tls, c.tls) << c.in;
    EXPECT_EQ(url->websocket, c.websocket) << c.in;
  }
}

TEST(Url, RefusesWithTheExactText) {
  struct Bad {
    std::string_view in;
    std::string_view want;
  };
  const Bad cases[] = {
      {"ftp://h/", "unsupported URL scheme: ftp"},
      {"FTP://h/", "unsupported URL scheme: ftp"},
      {"h/x", "invalid URL (missing scheme): h/x"},
      {" h/x ", "invalid URL (missing scheme):  h/x "},
      {"http:///x", "invalid URL (empty host): http:///x"},
      {"http://", "invalid URL (empty host): http://"},
      {"http://#x", "invalid URL (empty host): http://#x"},
      {"http://:80/", "invalid URL (empty host): http://:80/"},
      {"http://[]/", "invalid URL (empty host): http://[]/"},
      {"http://h:", "invalid URL authority: h:"},
      {"http://h:+", "invalid URL authority: h:+"},
      {"http://h:-", "invalid URL authority: h:-"},
      {"http://h:-1", "invalid URL authority: h:-1"},
      {"http://h:65536", "invalid URL authority: h:65536"},
      {"http://h:99999999999999999999", "invalid URL authority: h:99999999999999999999"},
      {"http://h:8a", "invalid URL authority: h:8a"},
      {"http://h: 80", "invalid URL authority: h: 80"},
      {"http://[::1]x", "invalid URL authority: [::1]x"},
      {"http://[::1]:", "invalid URL authority: [::1]:"},
      {"http://[::1/x", "invalid URL authority: [::1"},
      {"://h", "unsupported URL scheme: "},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.in);
    ASSERT_FALSE(url.has_value()) << c.in;
    EXPECT_EQ(url.error().message(), c.want) << c.in;
    EXPECT_TRUE(url.error().is<kf_core::error::Error::Msg>());
  }
}

TEST(Url, HostHeaderLeavesOutOnlyTheSchemesDefaultPort) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // A port is left out only when it is the default of that URL's own scheme, so https keeps 80 and
  // ws keeps 443. IPv6 hosts get back the brackets that parsing removed.
  const Case cases[] = {
      {"https://h/p", "h"},          {"https://h:80/p", "h:80"},   {"http://h:443/p", "h:443"},
      {"http://h/p", "h"},           {"wss://h:443/", "h"},        {"ws://h:80/", "h"},
      {"ws://h:443/", "h:443"},      {"http://[::1]:8080/x", "[::1]:8080"}, {"https://[::1]/", "[::1]"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.in);
    ASSERT_TRUE(url.has_value()) << c.in;
    EXPECT_EQ(url->host_header(), c.want) << c.in;
  }
}

}  // namespace
