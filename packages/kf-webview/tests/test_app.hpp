#pragma once
// A framework application on the headless backend (kf_test::HeadlessApp) with the context of
// the framework's tests.

#include <string>
#include <vector>

#include "kf_test/headless_app.hpp"
#include "kf_webview/app.hpp"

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

// The framework's test application: the shared headless runner, started by default with the
// test context and launch.
class RunningApp : public kf_test::HeadlessApp {
 public:
  void start(Builder builder, Context context = test_context(), LaunchInfo launch = {{"/usr/bin/test-app"}, "/"}) {
    kf_test::HeadlessApp::start(std::move(builder), std::move(context), std::move(launch));
  }
};

}  // namespace kf_webview::testing
