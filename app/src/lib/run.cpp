#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kf_assets/embedded.hpp"
#include "kf_webview/fatal.hpp"
#include "lib/compose.hpp"
#include "lib/exit_signals.hpp"
#include "lib/setup.hpp"
#include "lib/startup_thread.hpp"

#if KF_HAVE_GTK_BACKEND
#include "kf_webview/gtk/gtk_backend.hpp"
#endif

namespace kelpforge_app_lib {

namespace {

kf_assets::AssetTable embedded_assets() { return kf_assets::embedded_asset_table(); }

std::unique_ptr<kf_webview::Backend> desktop_backend() {
#if KF_HAVE_GTK_BACKEND
  return kf_webview::gtk::make_gtk_backend();
#else
  return nullptr;
#endif
}

}  // namespace

std::string run_error_text(std::string_view description) {
  return "error while running Kelpforge: " + std::string(description);
}

namespace {

// The one line for a display that cannot be opened: the fatal text, then what to do.
std::string no_display_text(std::string_view description) {
  return run_error_text(description) +
         "; Kelpforge needs a desktop session: run it inside one (X11 or Wayland), or set DISPLAY or "
         "WAYLAND_DISPLAY to a running display";
}

}  // namespace

kf_webview::LaunchInfo current_launch() {
  kf_webview::LaunchInfo launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    launch.args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  launch.cwd = std::filesystem::current_path(ec).string();
  return launch;
}

int run_with(std::unique_ptr<kf_webview::Backend> backend, kf_webview::LaunchInfo launch, const RunOptions& options,
             const RunHooks& hooks) {
  auto builder = compose(options);

  auto context = build_context_on_startup_thread(embedded_assets());
  if (!context) {
    if (context.error().is<StartupError::ThreadCreation>()) {
      kf_webview::write_fatal_report(context.error().message());
    } else {
      std::fprintf(stderr, "%s\n", context.error().message().c_str());
    }
    return 101;
  }

  if (!backend) {
    // A build without the desktop backend is no fault either: one line that says so.
    std::fprintf(stderr, "%s\n",
                 run_error_text("no display backend is built into this program (it was configured with "
                                "-DKF_BUILD_GTK=OFF); build it with -DKF_BUILD_GTK=ON to open a window")
                     .c_str());
    return 101;
  }
  auto built = builder.build(std::move(*context), std::move(backend), std::move(launch));
  if (!built) {
    // Outside a desktop session nothing is at fault: one line that says what to do instead
    // of a fault report.
    if (built.error().is<kf_webview::Error::NoDisplay>()) {
      std::fprintf(stderr, "%s\n", no_display_text(built.error().message()).c_str());
      return 101;
    }
    // Neither is a launch that a running instance did not take: one line that says why.
    if (built.error().is<kf_webview::Error::HandOverFailed>()) {
      std::fprintf(stderr, "%s\n", run_error_text(built.error().message()).c_str());
      return 101;
    }
    kf_webview::write_fatal_report(run_error_text(built.error().message()));
    return 101;
  }
  if (built->handed_over()) {
    // Whatever this launch carried is the running instance's now; without this line a launch
    // that changes nothing there would end without a word.
    std::fprintf(stderr, "%s\n", kHandedOverText);
    if (hooks.on_handed_over) hooks.on_handed_over();
    return 0;
  }
  // SIGTERM, SIGINT and SIGHUP end the loop as the last window would, so that the teardown
  // below runs (without the handlers, e.g. when another run holds them, the defaults stay).
  const auto exit_signals = ExitSignals::install([app = built->handle()] { app.exit(0); });
  if (hooks.on_built) hooks.on_built(built->handle());
  const int status = built->run();
  tear_down_app(built->handle());
  if (hooks.after_loop) hooks.after_loop(status);
  return status;
}

int run() {
  RunHooks hooks;
  hooks.after_loop = [](int status) {
    // The relay and its tool were ended above; tasks still running are not waited for.
    std::fflush(nullptr);
    std::_Exit(status);
  };
  return run_with(desktop_backend(), current_launch(), RunOptions{}, hooks);
}

}  // namespace kelpforge_app_lib
