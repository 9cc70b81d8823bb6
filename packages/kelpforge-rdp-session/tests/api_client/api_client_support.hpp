#pragma once
// Shared pieces of the API client tests: a small identity bundle, the text of an Api
// failure and a fixture with a Node peer that plays the service, with every proxy
// variable cleared for the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "kf_test/api_peer.hpp"
#include "kf_test/no_proxy.hpp"
#include "kelpforge_rdp_crypto/identity/bundle.hpp"
#include "kelpforge_rdp_session/api_client/api_client.hpp"

namespace kelpforge_rdp_session::api_client::testing {

using kf_core::token::BearerToken;

inline kelpforge_rdp_crypto::identity::bundle::IdentityBundle small_bundle(std::uint8_t seed = 1) {
  return kelpforge_rdp_crypto::identity::bundle::IdentityBundle::create(
      1, "X25519+ML-KEM-768", "Ed25519+ML-DSA-65", std::vector<std::uint8_t>(32 + 1184, seed),
      std::vector<std::uint8_t>(32 + 1952, static_cast<std::uint8_t>(seed + 1)), 1700000000, 1763072000);
}

// The text of a SessionError::Api, or a description of what came instead.
template <class T>
std::string api_text(const std::expected<T, api::SessionError>& result) {
  if (result) return "<success>";
  const auto* failure = std::get_if<api::SessionError::Api>(&result.error().value());
  if (failure == nullptr) return "<not Api: " + result.error().message() + ">";
  return failure->text;
}

class ServicePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = std::make_unique<kf_test::ApiPeer>(); }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    kf_test::clear_proxy_variables(env_);
    ASSERT_TRUE(peer_->ok()) << peer_->failure();
    ASSERT_TRUE(peer_->reset());
    peer_->drain_requests(std::chrono::milliseconds(0));
  }

  kf_test::ApiPeer& peer() { return *peer_; }
  ApiClient client(std::string_view token = "tok-1", ClientSettings settings = {}) {
    return ApiClient(peer_->base_url(), BearerToken(token), std::move(settings));
  }
  // The one request the peer saw for the call just made.
  nlohmann::json only_request() {
    auto requests = peer_->drain_requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? nlohmann::json::object() : requests.front();
  }

  kf_test::ScopedEnv env_;
  static inline std::unique_ptr<kf_test::ApiPeer> peer_;
};

}  // namespace kelpforge_rdp_session::api_client::testing
