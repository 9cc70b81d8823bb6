#pragma once
// One harness session: reads requests from standard input on its own thread and answers
// each with one line on standard output, driving the application's main thread by posts.

#include <mutex>
#include <string>
#include <thread>

#include "kf_core/util/json.hpp"
#include "kf_webview/app_handle.hpp"
#include "kf_webview/headless/headless_backend.hpp"

namespace kelpforge_headless {

class Session {
 public:
  Session(kf_webview::AppHandle app, kf_webview::headless::HeadlessBackend& backend) : app_(std::move(app)), backend_(backend) {}

  // Starts the reader thread (detached: the process ends without joining it).
  void start();
  // Waits until the request being answered (if any) has its line written, then keeps any
  // further request from starting. Called on the main thread when the loop has ended.
  void finish();

  // The answer line for one request line (without the line break).
  std::string handle(const std::string& line);

 private:
  void read_loop();
  // Runs f on the main thread and waits for it; false when the loop has gone first.
  template <class F>
  [[nodiscard]] bool on_main(F f);
  // Lets the work that handling a request queued run to its end (a few rounds of the queue).
  void settle();

  // The answer line of each op (request: the whole request object).
  std::string invoke(const kf_core::util::json::Value& request);
  std::string fetch(const kf_core::util::json::Value& request);
  std::string open_urls(const kf_core::util::json::Value& request);
  std::string close_window(const kf_core::util::json::Value& request);
  // "windows", "events", "evals" or "opened": what the backend recorded so far.
  std::string records(const std::string& which);

  kf_webview::AppHandle app_;
  kf_webview::headless::HeadlessBackend& backend_;
  std::mutex io_mutex_;  // held while a request is handled and its line written
  bool finished_ = false;  // guarded by io_mutex_
};

}  // namespace kelpforge_headless
