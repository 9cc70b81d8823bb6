// kelpforge-gtk-store-stall: the application on the real WebKitGTK backend, its credential store
// the session's Secret Service, run inside a private keyring session (KF_TEST_KEYRING_PID names
// the keyring daemon). Once the page is up the daemon is stopped, and the page calls
// device_factor_public_key, whose store call now stalls, and then get_env_config. The main
// loop must go on meanwhile: get_env_config is answered while the key call is still pending,
// and the key call ends with the store's timeout error. Exit status 0 when all of it held.
//
//   kelpforge-gtk-store-stall --timeout-ms N

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kf_core/util/json.hpp"
#include "kf_webview/gtk/gtk_backend.hpp"
#include "lib/process_setup.hpp"
#include "lib/run.hpp"
#include "recording_backend.hpp"

namespace {

namespace json = kf_core::util::json;

// The body of an async function in the page.
constexpr const char* kPageScript = R"JS(
const bridge = window.__KELPFORGE__;
const settle = (p) => p.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value: String(value) }));
let keyPending = true;
const key = settle(bridge.invoke("device_factor_public_key")).then((r) => { keyPending = false; return r; });
const env = await settle(bridge.invoke("get_env_config"));
const envWhileKeyPending = keyPending;
return { env, envWhileKeyPending, key: await key };)JS";

int failures = 0;

void expect(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

void judge(const std::string& result, long timeout_ms) {
  auto seen = json::parse_strict(result);
  if (!seen || !seen->is_object()) return expect(false, "the page answered an object", result);
  const auto& env = (*seen)["env"];
  expect(env.is_object() && env.value("ok", false), "get_env_config is answered", json::dump(env));
  expect(seen->value("envWhileKeyPending", false), "get_env_config is answered while the stalled store call waits");
  const auto& key = (*seen)["key"];
  const std::string want = "Couldn't access platform secure storage: did not answer within " +
                           std::to_string(timeout_ms) + " ms";
  expect(key.is_object() && !key.value("ok", true) && key.value("value", std::string()) == want,
         "device_factor_public_key answers the store's timeout error", json::dump(key));
}

}  // namespace

int main(int argc, char** argv) {
  kelpforge_app_lib::prepare_process();
  long timeout_ms = 4000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--timeout-ms") timeout_ms = std::atol(argv[++i]);
  }
  const char* daemon_text = std::getenv("KF_TEST_KEYRING_PID");
  const pid_t daemon = daemon_text != nullptr ? static_cast<pid_t>(std::atol(daemon_text)) : 0;
  if (daemon <= 0 || timeout_ms <= 0) {
    std::fprintf(stderr, "run inside tests/support/scripts/keyring-session.sh, with --timeout-ms N (N > 0)\n");
    return 2;
  }

  kelpforge_gtk_e2e::RecordingBackend* recording = nullptr;
  kf_webview::AppHandle app;
  bool started = false;
  auto backend = std::make_unique<kelpforge_gtk_e2e::RecordingBackend>(kf_webview::gtk::make_gtk_backend(), [&]() {
    // The loop has just started (this is its ready report): it takes the work.
    (void)app.run_on_main_thread([&]() {
      if (started) return;
      started = true;
      ::kill(daemon, SIGSTOP);
      recording->inner().evaluate("main", kPageScript, [&](std::expected<std::string, kf_webview::Error> result) {
        ::kill(daemon, SIGCONT);
        if (result) {
          judge(*result, timeout_ms);
        } else {
          expect(false, "the page script ran", result.error().message());
        }
        std::printf("%d failed\n", failures);
        std::fflush(stdout);
        app.exit(failures == 0 ? 0 : 1);
      });
    });
  });
  recording = backend.get();

  kelpforge_app_lib::RunOptions options;
  options.secret_store.kind = kelpforge_app_lib::SecretStoreChoice::Kind::System;
  options.secret_store.service_timeout = std::chrono::milliseconds(timeout_ms);
  kelpforge_app_lib::RunHooks hooks;
  hooks.on_built = [&](kf_webview::AppHandle handle) { app = handle; };
  kf_webview::LaunchInfo launch;
  launch.args = {argv[0]};
  launch.cwd = "/";
  return kelpforge_app_lib::run_with(std::move(backend), launch, options, hooks);
}
