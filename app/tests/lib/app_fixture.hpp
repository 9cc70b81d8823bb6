#pragma once
// The application composed as the product composes it, on the headless backend, its loop on a
// thread of its own, with its per-user files in a fresh temporary directory.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "config/app_context.hpp"
#include "kf_webview/headless/headless_backend.hpp"
#include "lib/compose.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_webview {
inline void PrintTo(const Answer& answer, std::ostream* out) { *out << (answer.ok ? "ok " : "err ") << answer.json; }
}  // namespace kf_webview

namespace kelpforge_app_lib::testing {

using kf_test::TempDir;

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    RunOptions options;
    options.single_instance_socket = (dir_.path() / "si.sock").string();
    options.secret_store.kind = SecretStoreChoice::Kind::Memory;
    auto backend = std::make_unique<kf_webview::headless::HeadlessBackend>();
    backend_ = backend.get();
    auto built = compose(options).build(build_app_context({}), std::move(backend), {{"/usr/bin/kelpforge"}, "/"});
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app_.emplace(std::move(*built));
    loop_ = std::thread([this] { status_ = app_->run(); });
    on_main([] {});
  }

  void TearDown() override {
    if (loop_.joinable()) {
      app_->handle().exit(0);
      loop_.join();
    }
    app_.reset();
  }

  template <class F>
  void on_main(F f) {
    std::promise<void> done;
    auto future = done.get_future();
    ASSERT_TRUE(backend_->post([&] {
      f();
      done.set_value();
    }));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  // One call as the page would send it; the answer, waited for (bounded).
  kf_webview::Answer invoke(std::string command, kf_webview::Payload payload, std::string window = "main") {
    auto answer = std::make_shared<std::promise<kf_webview::Answer>>();
    auto future = answer->get_future();
    on_main([&] {
      backend_->invoke(kf_webview::IpcRequest{std::move(command), std::move(payload), window, window,
                                              kf_webview::Origin::local(),
                                              [answer](kf_webview::Answer a) { answer->set_value(std::move(a)); }});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  kf_webview::AppHandle handle() { return app_->handle(); }

  TempDir dir_;
  kf_webview::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<kf_webview::App> app_;
  std::thread loop_;
  int status_ = -1;
};

}  // namespace kelpforge_app_lib::testing
