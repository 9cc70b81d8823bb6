// Proxies from the standard environment variables, against an in-process proxy and an
// in-process service on loopback.

#include "api_client/api_client_support.hpp"
#include "api_client/proxy_env.hpp"
#include "kf_test/raw_server.hpp"

namespace kelpforge_rdp_session::api_client::testing {
namespace {

// The id is the one part that differs between the two servers, so the listed device tells which of
// them answered. The other members are there because a device without them would not decode.
std::string list_answer(std::string_view id) {
  return kf_test::http_answer(
      "200 OK", std::string(R"({"success":true,"data":{"devices":[{"id":")") + std::string(id) +
                    R"(","device_name":"n","os_family":"f","pq_identity_pubkey_hash":"h"}]}})");
}

// The proxy and the service are both plain servers with a fixed answer. The proxy forwards
// nothing: it replies itself, which is enough to show where the request went.
class ApiClientProxy : public ::testing::Test {
 protected:
  // Proxy settings of the machine running the tests would otherwise choose the route, even in the
  // case that sets nothing.
  void SetUp() override {
    kf_test::clear_proxy_variables(env_);
  }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_.port()); }

  // "proxy" or "direct" by the device the answer names, or the failure's text.
  std::string route_of_one_request() {
    // A new client is made for each call, after the case has set its variables, so no choice made
    // for an earlier case can carry over.
    auto listed = ApiClient(service_.base_url(), BearerToken("t")).list_devices(std::nullopt, true);
    if (!listed) return listed.error().message();
    // With any other number of devices the id would prove nothing, and "?" matches no expected
    // route.
    return listed->size() == 1 ? (*listed)[0].id : "?";
  }

  kf_test::ScopedEnv env_;
  kf_test::RawServer proxy_{{.bytes = list_answer("proxy")}};
  kf_test::RawServer service_{{.bytes = list_answer("direct")}};
};

TEST_F(ApiClientProxy, VariablesChooseTheRouteOfAPlainHttpRequest) {
  const std::string unused = "http://127.0.0.1:1";  // a proxy that would refuse the connection
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string want;
  };
  const std::string p = proxy_url();
  const std::string bare = p.substr(7);  // host:port without a scheme
  const Case cases[] = {
      {"nothing set", {}, "direct"},
      {"HTTP_PROXY", {{"HTTP_PROXY", p}}, "proxy"},
      {"http_proxy", {{"http_proxy", p}}, "proxy"},
      {"upper case wins", {{"HTTP_PROXY", p}, {"http_proxy", unused}}, "proxy"},
      {"empty upper case counts as unset", {{"HTTP_PROXY", ""}, {"http_proxy", p}}, "proxy"},
      {"ALL_PROXY", {{"ALL_PROXY", p}}, "proxy"},
      {"all_proxy", {{"all_proxy", p}}, "proxy"},
      {"the scheme's own variable beats ALL_PROXY", {{"ALL_PROXY", unused}, {"http_proxy", p}}, "proxy"},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", unused}}, "direct"},
      {"proxy without a scheme", {{"HTTP_PROXY", bare}}, "proxy"},
      {"NO_PROXY names the host", {{"HTTP_PROXY", unused}, {"NO_PROXY", "example.com, 127.0.0.1"}}, "direct"},
      {"no_proxy names the host", {{"HTTP_PROXY", unused}, {"no_proxy", "127.0.0.1"}}, "direct"},
      {"NO_PROXY star", {{"ALL_PROXY", unused}, {"NO_PROXY", "*"}}, "direct"},
      {"NO_PROXY block", {{"HTTP_PROXY", unused}, {"NO_PROXY", "127.0.0.0/8"}}, "direct"},
      {"NO_PROXY for other hosts", {{"HTTP_PROXY", p}, {"NO_PROXY", "example.com,localhost,127.0.0.2"}}, "proxy"},
      {"CGI ignores HTTP_PROXY", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", unused}}, "direct"},
      {"CGI keeps http_proxy", {{"REQUEST_METHOD", "GET"}, {"http_proxy", p}}, "proxy"},
  };
  std::size_t proxied = 0;
  for (const Case& c : cases) {
    // Scoped to one pass of the loop: a variable left over from one case would decide the route of
    // the next.
    kf_test::ScopedEnv vars;
    for (const auto& [name, value] : c.vars) vars.set(name, value);
    EXPECT_EQ(route_of_one_request(), c.want) << c.name;
    if (c.want == "proxy") {
      ++proxied;
      // The proxy lives for the whole test, so the count to wait for is the running total and not
      // 1.
      ASSERT_TRUE(proxy_.wait_for_requests(proxied)) << c.name;
      // A forward proxy gets the absolute URL.
      EXPECT_TRUE(proxy_.requests().back().starts_with("GET " + service_.base_url() +
                                                      "/v1/rdp/devices?is_active=true HTTP/1.1\r\n"))
          << c.name << ": " << proxy_.requests().back();
    }
  }
  // Requests of the direct cases must not have touched the proxy, so its total equals the number
  // of proxied cases.
  EXPECT_EQ(proxy_.requests().size(), proxied);
}

TEST_F(ApiClientProxy, HttpsGoesThroughATunnelOfTheHttpsProxy) {
  // Refusing the CONNECT ends the attempt before any TLS handshake, so the test needs no
  // certificate, and service_ is used for its port number alone.
  kf_test::RawServer tunnel_refused({.bytes = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"});
  env_.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(tunnel_refused.port()));
  env_.set("HTTP_PROXY", "http://127.0.0.1:1");
  const std::string base = "https://127.0.0.1:" + std::to_string(service_.port());
  const std::string text = api_text(ApiClient(base, BearerToken("secret-token")).list_devices(std::nullopt, true));
  // The proxy's 403 is reported as a failure to send, with method and URL, and is not parsed as an
  // answer of the service.
  EXPECT_TRUE(text.starts_with("GET " + base + "/v1/rdp/devices?is_active=true: ")) << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  ASSERT_TRUE(tunnel_refused.wait_for_requests(1));
  const std::string connect = tunnel_refused.requests().front();
  EXPECT_TRUE(connect.starts_with("CONNECT 127.0.0.1:" + std::to_string(service_.port()) + " HTTP/1.1\r\n")) << connect;
  // The tunnel request carries nothing of the API request.
  EXPECT_EQ(connect.find("Authorization"), std::string::npos) << connect;
}

TEST(ApiClientProxyEnvironment, SelectionByScheme) {
  ProxyEnvironment env;
  env.http = "http://h:1";
  env.all = "socks5h://a:2";
  EXPECT_EQ(env.proxy_for("http://x/"), "http://h:1");
  // https is unset at this point, so the choice falls to all and not to http. The upper-case
  // scheme shows that the comparison ignores case.
  EXPECT_EQ(env.proxy_for("HTTPS://x/"), "socks5h://a:2");
  // A bare path has no scheme to select by, so it gets no proxy even though all is set.
  EXPECT_EQ(env.proxy_for("/v1/rdp/devices"), std::nullopt);
  env.https = "http://s:3";
  EXPECT_EQ(env.proxy_for("https://x/"), "http://s:3");
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client::testing
