// HTTPS to the Node peer: certificates are verified, and a trusted one works end to end.

#include "api_client/api_client_support.hpp"
#include "kf_test/test_ca.hpp"

namespace kelpforge_rdp_session::api_client::testing {
namespace {

// Starts a TLS peer for each test with a certificate issued by a test authority. The client does
// not trust that authority unless a test names it in ca_bundle_file.
class ApiClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    kf_test::clear_proxy_variables(env_);
    ASSERT_TRUE(leaf_.ok) << "openssl could not make a certificate";
    peer_ = std::make_unique<kf_test::ApiPeer>(std::vector<std::string>{"--tls", leaf_.cert, leaf_.key});
    ASSERT_TRUE(peer_->ok()) << peer_->failure();
  }

  kf_test::ScopedEnv env_;
  kf_test::TestCa ca_;
  // Its initializer uses ca_, so ca_ must stay declared above it.
  kf_test::TestCa::Leaf leaf_ = ca_.issue("server", "IP:127.0.0.1");
  std::unique_ptr<kf_test::ApiPeer> peer_;
};

// The default settings do not name the test authority, so the handshake has to fail. The empty
// drain shows that no request, and so no token, reached the peer.
TEST_F(ApiClientTls, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
  const std::string base = peer_->base_url(true);
  const std::string text = api_text(ApiClient(base, BearerToken("tok")).list_devices(std::nullopt, true));
  EXPECT_TRUE(text.starts_with("GET " + base + "/v1/rdp/devices?is_active=true: ")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  EXPECT_TRUE(peer_->drain_requests().empty());
}

TEST_F(ApiClientTls, TrustedCertificateCarriesTheExchange) {
  ClientSettings settings;
  // This setting is what separates this test from the refused one, so success here shows that the
  // bundle file is really used.
  settings.ca_bundle_file = ca_.ca_cert();
  ApiClient api(peer_->base_url(true), BearerToken("tok"), settings);
  auto listed = api.list_devices(std::nullopt, true);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());
  const auto requests = peer_->drain_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(kf_test::header_of(requests[0], "Authorization"), "Bearer tok");
}

TEST_F(ApiClientTls, HostNameMustMatchTheCertificate) {
  // The server certificate names 127.0.0.1 only; "localhost" reaches the same server.
  ClientSettings settings;
  // With the authority trusted, the host name is the one thing left to refuse.
  settings.ca_bundle_file = ca_.ca_cert();
  const std::string base = "https://localhost:" + std::to_string(peer_->port());
  const std::string text = api_text(ApiClient(base, BearerToken("tok"), settings).list_devices(std::nullopt, true));
  EXPECT_TRUE(text.starts_with("GET " + base + "/v1/rdp/devices?is_active=true: ")) << text;
  // The name check must come before the request is sent, so the peer has nothing to report.
  EXPECT_TRUE(peer_->drain_requests().empty());
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client::testing
