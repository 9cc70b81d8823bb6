// What the program writes when the framework cannot be built: a display that cannot be opened,
// or a program built without a desktop backend, is no fault of the program and gets one line
// that says what to do; every other failure keeps the fault report. All end with status 101.
#include <gtest/gtest.h>

#include <string>

#include "kf_test/temp_dir.hpp"
#include "lib/run.hpp"

namespace kelpforge_app_lib {
namespace {

using kf_webview::Error;

// A desktop backend whose start fails as given; nothing else of it is reached.
class FailingBackend final : public kf_webview::Backend {
 public:
  explicit FailingBackend(Error error) : error_(std::move(error)) {}
  std::string_view name() const override { return "failing"; }
  std::expected<void, Error> start(kf_webview::BackendHost&, const kf_webview::BackendOptions&) override {
    return std::unexpected(error_);
  }
  int run() override { return 0; }
  void quit(int) override {}
  bool post(std::move_only_function<void()>) override { return false; }
  bool is_main_thread() const override { return true; }
  std::expected<void, Error> create_window(const kf_webview::WindowConfig&) override { return {}; }
  std::expected<void, Error> destroy_window(std::string_view) override { return {}; }
  std::expected<void, Error> focus_window(std::string_view) override { return {}; }
  std::expected<void, Error> set_inner_size(std::string_view, kf_webview::LogicalSize) override { return {}; }
  std::expected<void, Error> set_max_inner_size(std::string_view, kf_webview::LogicalSize) override { return {}; }
  std::expected<void, Error> eval_script(std::string_view, std::string) override { return {}; }
  std::vector<kf_webview::WindowInfo> windows() const override { return {}; }
  void emit(const kf_webview::EmittedEvent&) override {}
  std::expected<void, Error> open_url(std::string_view) override { return {}; }

 private:
  Error error_;
};

TEST(RunFailure, NoDisplayIsOneLineThatSaysWhatToDoAndAFaultKeepsItsReport) {
  const std::string advice =
      "; Kelpforge needs a desktop session: run it inside one (X11 or Wayland), or set DISPLAY or WAYLAND_DISPLAY "
      "to a running display\n";
  struct Case {
    Error error;
    std::string whole_output;  // empty: a fault report, checked below
    std::string last_line;
  };
  const Case cases[] = {
      {Error::no_display(""), "error while running Kelpforge: failed to open the display" + advice, ""},
      {Error::no_display(":7"), "error while running Kelpforge: failed to open the display :7" + advice, ""},
      {Error::backend("no randomness for the command bridge"), "",
       "error while running Kelpforge: no randomness for the command bridge\n"},
  };
  kf_test::TempDir sandbox("kf-run-failure");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message());
    RunOptions options;
    options.single_instance_socket = (sandbox.path() / "si.sock").string();
    ::testing::internal::CaptureStderr();
    const int status = run_with(std::make_unique<FailingBackend>(c.error), {{"/usr/bin/kelpforge"}, "/"}, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    if (!c.whole_output.empty()) {
      EXPECT_EQ(err, c.whole_output);
    } else {
      EXPECT_TRUE(err.starts_with("thread 'main' panicked at app/src/lib/run.cpp:")) << err;
      EXPECT_TRUE(err.ends_with(":\n" + c.last_line)) << err;
    }
  }
}

TEST(RunFailure, NoDesktopBackendBuiltInIsOneLineWithoutAFaultReport) {
  kf_test::TempDir sandbox("kf-run-failure");
  RunOptions options;
  options.single_instance_socket = (sandbox.path() / "si.sock").string();
  ::testing::internal::CaptureStderr();
  const int status = run_with(nullptr, {{"/usr/bin/kelpforge"}, "/"}, options);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err,
            "error while running Kelpforge: no display backend is built into this program (it was configured "
            "with -DKF_BUILD_GTK=OFF); build it with -DKF_BUILD_GTK=ON to open a window\n");
}

}  // namespace
}  // namespace kelpforge_app_lib
