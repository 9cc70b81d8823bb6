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
#include "lib/app_fixture.hpp"
#include "rdp/identity.hpp"
#include "support/rdp_api_peer.hpp"

namespace kelpforge_app_lib::rdp::commands::device_testing {

using kelpforge_rdp_session::identity::AccountGuards;
using kelpforge_rdp_session::identity::IdentityStorage;

// The composed application talking to the API peer (or to api_base when given), its
// identity in this test's directory: a memory Keychain for the whole test and the fallback
// file under dir/data.
class DeviceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ready()) << "the API peer did not start";
    // Loopback only: no proxy of the machine's environment in between.
    if (const char* old = std::getenv("NO_PROXY")) old_no_proxy_ = old;
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    start(peer_.base_url());
  }

  void TearDown() override {
    stop();
    if (old_no_proxy_) {
      ::setenv("NO_PROXY", old_no_proxy_->c_str(), 1);
    } else {
      ::unsetenv("NO_PROXY");
    }
  }

  void start(const std::string& api_base) {
    RunOptions options;
    options.api_base_url = api_base;
    options.single_instance_socket = (dir_.path() / "si.sock").string();
    options.secret_store.kind = SecretStoreChoice::Kind::Memory;
    auto backend = std::make_unique<kf_webview::headless::HeadlessBackend>();
    backend_ = backend.get();
    auto built = compose(options).build(build_app_context({}), std::move(backend), {{"/usr/bin/kelpforge"}, "/"});
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app_.emplace(std::move(*built));
    app_->handle().manage(std::make_shared<IdentityStorage>(storage_));
    loop_ = std::thread([this] { app_->run(); });
  }

  void stop() {
    if (loop_.joinable()) {
      app_->handle().exit(0);
      loop_.join();
    }
    app_.reset();
  }

  // The identity storage of this test: one memory Keychain, the fallback file in the test's
  // directory, a fixed machine id and the test's own account locks.
  IdentityStorage make_storage() {
    IdentityStorage storage = rdp::identity::identity_storage(SecretStoreChoice{SecretStoreChoice::Kind::Memory, {}});
    storage.fallback.data_dir = dir_.path() / "data";
    storage.fallback.machine_id = []() -> std::expected<std::string, std::string> { return "device-commands-test"; };
    storage.guards = &guards_;
    return storage;
  }

  kf_webview::AppHandle app() { return app_->handle(); }

  bool identity_stored() const { return std::filesystem::exists(dir_.path() / "data" / "Kelpforge"); }

  // True when the peer received no request (within a short, bounded wait: the bodies are
  // synchronous, so a request they sent has been reported by the time they return).
  bool nothing_sent() { return !peer_.next_request(std::chrono::milliseconds(300)).has_value(); }

  static nlohmann::json request_body(const nlohmann::json& request) {
    return nlohmann::json::parse(request.at("body").get<std::string>());
  }

  // One call through the command bridge as the page sends it; its answer, waited for
  // (bounded).
  kf_webview::Answer invoke(std::string command, kf_webview::Payload payload) {
    auto answer = std::make_shared<std::promise<kf_webview::Answer>>();
    auto future = answer->get_future();
    std::promise<void> posted;
    auto delivered = posted.get_future();
    const bool queued = backend_->post([&] {
      backend_->invoke(kf_webview::IpcRequest{std::move(command), std::move(payload), "main", "main",
                                              kf_webview::Origin::local(),
                                              [answer](kf_webview::Answer a) { answer->set_value(std::move(a)); }});
      posted.set_value();
    });
    EXPECT_TRUE(queued);
    if (!queued || delivered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return {false, "not delivered"};
    }
    if (future.wait_for(std::chrono::seconds(40)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

  testing::TempDir dir_;
  rdp_testing::RdpApiPeer peer_;
  AccountGuards guards_;
  IdentityStorage storage_ = make_storage();
  kf_webview::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<kf_webview::App> app_;
  std::thread loop_;
  std::optional<std::string> old_no_proxy_;
};

}  // namespace kelpforge_app_lib::rdp::commands::device_testing
