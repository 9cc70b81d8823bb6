#pragma once
// The application composed as the product composes it, on the headless backend, its loop on a
// thread of its own, with its per-user files in a fresh temporary directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_context.hpp"
#include "kf_test/headless_app.hpp"
#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"
#include "lib/compose.hpp"

namespace kelpforge_app_lib::testing {

using kf_test::TempDir;

// The composed application: XDG_CONFIG_HOME and the single-instance socket under `dir`, a
// memory secret store, the rest of `options` as given. before_run sees the built application
// before its loop starts.
class ComposedApp : public kf_test::HeadlessApp {
 public:
  // The application stops before XDG_CONFIG_HOME is put back, so nothing it writes on the way
  // out lands in the real configuration folder.
  ~ComposedApp() { stop(); }

  void start(const std::filesystem::path& dir, RunOptions options = {},
             std::vector<std::string> args = {"/usr/bin/kelpforge"},
             const std::function<void(kf_webview::AppHandle)>& before_run = {}) {
    config_home_.emplace("XDG_CONFIG_HOME", (dir / "config").string());
    options.single_instance_socket = (dir / "si.sock").string();
    options.secret_store.kind = SecretStoreChoice::Kind::Memory;
    kf_test::HeadlessApp::start(compose(options), build_app_context({}), {std::move(args), "/"}, before_run);
  }

 private:
  std::optional<kf_test::ScopedEnv> config_home_;
};

// A test with the composed application running in its own sandbox.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.start(dir_.path());
    if (!HasFatalFailure()) backend_ = &app_.backend();
  }

  void TearDown() override { app_.stop(); }

  template <class F>
  void on_main(F f) {
    app_.on_main(std::move(f));
  }

  // One call as the page would send it; the answer, waited for (bounded).
  kf_webview::Answer invoke(std::string command, kf_webview::Payload payload, std::string window = "main") {
    return app_.invoke(std::move(command), std::move(payload), kf_webview::Origin::local(), std::move(window));
  }

  kf_webview::AppHandle handle() { return app_.handle(); }

  TempDir dir_;
  ComposedApp app_;
  kf_webview::headless::HeadlessBackend* backend_ = nullptr;
};

}  // namespace kelpforge_app_lib::testing
