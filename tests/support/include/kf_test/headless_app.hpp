#pragma once
// An application of the framework on the headless backend, its loop running on a thread of its
// own (that thread is the application's main thread); the test drives it through posts and
// sends commands as a page would. Header only: for the test executables that link kf_webview.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "kf_webview/app.hpp"
#include "kf_webview/headless/headless_backend.hpp"

namespace kf_webview {
inline void PrintTo(const Answer& answer, std::ostream* out) { *out << (answer.ok ? "ok " : "err ") << answer.json; }
}  // namespace kf_webview

namespace kf_test {

class HeadlessApp {
 public:
  HeadlessApp() = default;
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;
  ~HeadlessApp() { stop(); }

  // Builds with the builder on a fresh headless backend, runs before_run (when given) on the
  // built application, starts the loop, then waits until the ready step (windows, setup hook)
  // has run. ASSERTs on build failure.
  void start(kf_webview::Builder builder, kf_webview::Context context, kf_webview::LaunchInfo launch,
             const std::function<void(kf_webview::AppHandle)>& before_run = {}) {
    auto backend = std::make_unique<kf_webview::headless::HeadlessBackend>();
    backend_ = backend.get();
    auto built = builder.build(std::move(context), std::move(backend), std::move(launch));
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app_.emplace(std::move(*built));
    handle_ = app_->handle();
    if (before_run) before_run(handle_);
    if (app_->handed_over()) return;
    std::promise<int> status;
    status_ = status.get_future();
    loop_ = std::thread([this, status = std::move(status)]() mutable { status.set_value(app_->run()); });
    // The promise lives only in the posted work: dropped unrun, it is broken and the wait ends
    // (also when the ready step already ended the loop).
    auto ready = std::make_shared<std::promise<void>>();
    auto readied = ready->get_future();
    if (backend_->post([ready = std::move(ready)] { ready->set_value(); })) readied.wait();
  }

  bool running() const { return app_.has_value(); }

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
    const bool posted = backend_->post([&] {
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

  // Sends a command as a page would and waits (bounded) for its one answer. The posted work
  // owns what it needs, so a command that does not answer in time fails this call only.
  kf_webview::Answer invoke(std::string command, kf_webview::Payload payload = kf_webview::Json::object(),
                            kf_webview::Origin origin = kf_webview::Origin::local(), std::string window = "main",
                            std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<kf_webview::Answer>>();
    auto answer = promise->get_future();
    const bool posted = backend_->post([backend = backend_, promise, count = answers_counted_,
                                        command = std::move(command), payload = std::move(payload),
                                        origin = std::move(origin), window = std::move(window)]() mutable {
      backend->invoke(kf_webview::IpcRequest{std::move(command), std::move(payload), window, window,
                                             std::move(origin), [promise, count](kf_webview::Answer a) {
                                               ++*count;
                                               promise->set_value(std::move(a));
                                             }});
    });
    EXPECT_TRUE(posted) << "the application's loop has ended";
    if (!posted) return {false, "not delivered"};
    const bool answered = answer.wait_for(limit) == std::future_status::ready;
    EXPECT_TRUE(answered) << "no answer within " << limit.count() << " s";
    if (!answered) return {false, "no answer"};
    return answer.get();
  }

  // The loop's exit status once it has ended (bounded wait).
  std::optional<int> wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (!status_.valid() || status_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    loop_.join();
    return status_.get();
  }

  kf_webview::App& app() { return *app_; }
  kf_webview::AppHandle handle() const { return handle_; }
  kf_webview::headless::HeadlessBackend& backend() { return *backend_; }
  int answers() const { return *answers_counted_; }

 private:
  std::optional<kf_webview::App> app_;
  kf_webview::AppHandle handle_;
  kf_webview::headless::HeadlessBackend* backend_ = nullptr;
  std::thread loop_;
  std::future<int> status_;
  std::shared_ptr<std::atomic<int>> answers_counted_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kf_test
