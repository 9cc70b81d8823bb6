#pragma once
// A framework application on the headless backend, its loop running on a thread of its own
// (that thread is the application's main thread); the test drives it through posts.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "kf_webview/app.hpp"
#include "kf_webview/headless/headless_backend.hpp"

namespace kf_webview {
inline void PrintTo(const Answer& answer, std::ostream* out) { *out << (answer.ok ? "ok " : "err ") << answer.json; }
}  // namespace kf_webview

namespace kf_webview::testing {

inline Context test_context(std::vector<std::string> windows = {"main"}) {
  Context context;
  context.config.product_name = "Test";
  context.config.version = "1.0.0";
  context.config.identifier = "test.example.app";
  for (auto& label : windows) {
    WindowConfig window;
    window.label = label;
    window.title = "Test";
    window.inner_size = {1280, 800};
    context.config.windows.push_back(window);
  }
  return context;
}

class RunningApp {
 public:
  // Builds with the builder and starts the loop. ASSERTs on build failure.
  void start(Builder builder, Context context = test_context(), LaunchInfo launch = {{"/usr/bin/test-app"}, "/"}) {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    backend_ = backend.get();
    auto built = builder.build(std::move(context), std::move(backend), std::move(launch));
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app_.emplace(std::move(*built));
    handle_ = app_->handle();
    if (app_->handed_over()) return;
    std::promise<int> status;
    status_ = status.get_future();
    loop_ = std::thread([this, status = std::move(status)]() mutable { status.set_value(app_->run()); });
    // Wait until the ready step (windows, setup hook) has run, unless it already ended the loop.
    auto ready = std::make_shared<std::promise<void>>();
    auto readied = ready->get_future();
    // The promise lives only in the posted work: dropped unrun, it is broken and the wait ends.
    if (backend_->post([ready = std::move(ready)] { ready->set_value(); })) readied.wait();
  }

  ~RunningApp() { stop(); }

  // Ends the loop if it still runs, joins it and drops the application.
  void stop() {
    if (loop_.joinable()) {
      handle_.exit(0);
      loop_.join();
    }
    handle_ = {};
    app_.reset();
  }

  // Runs f on the main thread and waits for it.
  template <class F>
  auto on_main(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> done;
    auto result = done.get_future();
    bool posted = backend_->post([&] {
      if constexpr (std::is_void_v<R>) {
        f();
        done.set_value();
      } else {
        done.set_value(f());
      }
    });
    if (!posted || result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the main thread did not run the work";
      std::abort();  // the posted work still refers to this frame
    }
    return result.get();
  }

  void sync() {
    on_main([] {});
  }

  // Sends a command as a page would and waits (bounded) for its one answer.
  Answer invoke(std::string command, Payload payload = Json::object(), Origin origin = Origin::local(),
                std::string window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    auto count = answers_counted_;
    on_main([&] {
      backend_->invoke(IpcRequest{std::move(command), std::move(payload), window, window, std::move(origin),
                                  [promise, count](Answer a) {
                                    ++*count;
                                    promise->set_value(std::move(a));
                                  }});
    });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return answer.get();
  }

  // The loop's exit status once it has ended (bounded wait).
  std::optional<int> wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (!status_.valid() || status_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    loop_.join();
    return status_.get();
  }

  App& app() { return *app_; }
  AppHandle handle() const { return handle_; }
  headless::HeadlessBackend& backend() { return *backend_; }
  int answers() const { return *answers_counted_; }

 private:
  std::optional<App> app_;
  AppHandle handle_;
  headless::HeadlessBackend* backend_ = nullptr;
  std::thread loop_;
  std::future<int> status_;
  std::shared_ptr<std::atomic<int>> answers_counted_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kf_webview::testing
