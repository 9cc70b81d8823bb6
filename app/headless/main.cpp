// kelpforge-headless: the application on the headless backend, driven by JSON lines (see
// protocol.hpp). Its standard error carries the application's own diagnostics only.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kf_webview/headless/headless_backend.hpp"
#include "lib/process_setup.hpp"
#include "lib/run.hpp"
#include "protocol.hpp"
#include "session.hpp"

int main(int argc, char** argv) {
  kelpforge_app_lib::prepare_process();
  auto line = kelpforge_headless::parse_command_line(argc, argv);
  if (!line) {
    std::fprintf(stderr, "kelpforge-headless: %s\n", line.error().c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(kelpforge_headless::usage_text().data(), stdout);
    return 0;
  }
  auto backend = std::make_unique<kf_webview::headless::HeadlessBackend>();
  auto* headless = backend.get();
  std::unique_ptr<kelpforge_headless::Session> session;

  kelpforge_app_lib::RunHooks hooks;
  hooks.on_built = [&](kf_webview::AppHandle app) {
    session = std::make_unique<kelpforge_headless::Session>(app, *headless);
    session->start();
  };
  hooks.after_loop = [&](int status) {
    if (session) session->finish();
    // Not fflush(nullptr): that would wait for standard input's lock, which the session's
    // reader holds while it waits for a line (an exit by signal leaves the input open).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  };
  // Handed to a running instance, the harness has answered nothing: its status says so.
  bool handed_over = false;
  hooks.on_handed_over = [&handed_over] { handed_over = true; };
  kf_webview::LaunchInfo launch = kelpforge_app_lib::current_launch();
  launch.args = line->launch_args;
  const int status = kelpforge_app_lib::run_with(std::move(backend), std::move(launch), line->options, hooks);
  std::fflush(nullptr);
  std::_Exit(handed_over ? kelpforge_headless::kHandedOverStatus : status);
}
