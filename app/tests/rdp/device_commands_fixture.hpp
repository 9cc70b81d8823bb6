#pragma once
// The fixture of the device-command tests: the composed application on the headless backend,
// talking to the Node peer that plays the platform's API service, with the device identity
// in the test's own directory.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "kelpforge_rdp_session/identity/identity_storage.hpp"
#include "kf_test/api_peer.hpp"
#include "kf_test/scoped_env.hpp"
#include "lib/app_fixture.hpp"
#include "rdp/identity.hpp"

namespace kelpforge_app_lib::rdp::commands::device_testing {

using kelpforge_rdp_session::identity::AccountGuards;
using kelpforge_rdp_session::identity::IdentityStorage;

// The composed application talking to the API peer (or to api_base when given), its
// identity in this test's directory: a memory Keychain for the whole test and the fallback
// file under dir/data.
class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok()) << peer_.failure();
    // Loopback only: no proxy of the machine's environment in between.
    env_.set("NO_PROXY", "*");
    start(peer_.base_url());
  }

  void TearDown() override { stop(); }

  // The composed application talking to api_base, with this test's identity storage.
  void start(const std::string& api_base) {
    api_base_ = api_base;
    RunOptions options;
    options.api_base_url = api_base;
    app_.start(dir_.path(), std::move(options), {"/usr/bin/kelpforge"}, [this](kf_webview::AppHandle app) {
      app.manage(std::make_shared<IdentityStorage>(storage_));
    });
  }

  void stop() { app_.stop(); }

  // The identity storage of this test: one memory Keychain, the fallback file in the test's
  // directory, a fixed machine id and the test's own account locks.
  IdentityStorage make_storage() {
    IdentityStorage storage = rdp::identity::identity_storage(SecretStoreChoice{SecretStoreChoice::Kind::Memory, {}});
    storage.fallback.data_dir = dir_.path() / "data";
    storage.fallback.machine_id = []() -> std::expected<std::string, std::string> { return "device-commands-test"; };
    storage.guards = &guards_;
    return storage;
  }

  kf_webview::AppHandle app() { return app_.handle(); }
  // The API base the application talks to, as the dispatcher hands it to the commands.
  const std::string& api_base() const { return api_base_; }

  bool identity_stored() const { return std::filesystem::exists(dir_.path() / "data" / "Kelpforge"); }

  // True when the peer received no request (within a short, bounded wait: the bodies are
  // synchronous, so a request they sent has been reported by the time they return).
  bool nothing_sent() { return !peer_.next_request(std::chrono::milliseconds(300)).has_value(); }

  static nlohmann::json request_body(const nlohmann::json& request) {
    return nlohmann::json::parse(request.at("body").get<std::string>());
  }

  // One call through the command bridge as the page sends it; its answer, waited for
  // (bounded, generously: the bodies talk to the peer).
  kf_webview::Answer invoke(std::string command, kf_webview::Payload payload) {
    return app_.invoke(std::move(command), std::move(payload), kf_webview::Origin::local(), "main",
                       std::chrono::seconds(60));
  }

  testing::TempDir dir_;
  kf_test::ApiPeer peer_;
  AccountGuards guards_;
  IdentityStorage storage_ = make_storage();
  kf_test::ScopedEnv env_;
  testing::ComposedApp app_;
  std::string api_base_;
};

}  // namespace kelpforge_app_lib::rdp::commands::device_testing
