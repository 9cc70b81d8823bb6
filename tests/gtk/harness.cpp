// kelpforge-gtk-e2e: the application on the real WebKitGTK backend with the embedded page,
// checked from inside the page. Modes:
//   --ready                      print "ready" once the page's first get_env_config is answered
//   --check --second-launch EXE --screenshot FILE --checks FILE [--frame-peer SCRIPT]
//                                start as if opened with a sign-in return link, run the page
//                                checks, hand a deep link to a second launch of EXE, wait for
//                                the page to show both links, save a screenshot.
//                                With --frame-peer, the web context reaches every web host
//                                through that Node peer (a proxy on loopback standing in for
//                                all hosts), and the checks load sub-frames from a host the
//                                content security policy's frame sources allow and from one
//                                they do not.
// Exit status 0 when every check passed.

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kf_core/env.hpp"
#include "kf_core/util/json.hpp"
#include "kf_test/node_peer.hpp"
#include "kf_test/run_child.hpp"
#include "kf_webview/gtk/gtk_backend.hpp"
#include "lib/process_setup.hpp"
#include "lib/run.hpp"
#include "recording_backend.hpp"

namespace {

namespace json = kf_core::util::json;
using kelpforge_gtk_e2e::RecordingBackend;

constexpr const char* kDeepLink = "kelpforge://nav/projects/42?tab=files";
// The link this instance is started with, as the system browser's sign-in return starts the
// application when it is not running.
constexpr const char* kLaunchLink = "kelpforge://auth-callback?code=launch-7&state=s1";
// A host that no frame source names.
constexpr const char* kRefusedFrameHost = "frames.refused.example";

struct Options {
  bool ready_only = false;
  std::string second_launch;
  std::string screenshot;
  std::string checks;
  std::string frame_peer;
};

// The host a frame may come from: the pre-production API host is a frame source only.
std::string allowed_frame_host() {
  std::string_view origin = kf_core::env::Environment::api_base_url(kf_core::env::Environment::Preprod);
  if (auto at = origin.find("://"); at != std::string_view::npos) origin.remove_prefix(at + 3);
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

// Every web request of the web views goes through the peer; its throw-away certificate is taken.
void route_web_through(int port) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  const std::string proxy_uri = "http://127.0.0.1:" + std::to_string(port);
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
}

class Checker {
 public:
  Checker(Options options, kf_webview::AppHandle app, RecordingBackend& backend)
      : options_(std::move(options)), app_(std::move(app)), backend_(backend) {}

  void start() { run_page_checks(); }

 private:
  void expect(bool ok, const std::string& what, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    ++(ok ? passed_ : failures_);
  }

  void expect_error(const json::Value& seen, const std::string& key, const std::string& text) {
    const auto& r = seen.value(key, json::Value());
    const bool ok = r.is_object() && r.value("ok", true) == false && r.value("value", json::Value()) == text;
    expect(ok, key, ok ? "" : json::dump(r));
  }

  void run_page_checks() {
    std::ifstream in(options_.checks);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!options_.frame_peer.empty()) {
      script = "const frameHosts = " +
               json::dump(json::Value{{"allowed", allowed_frame_host()}, {"refused", kRefusedFrameHost}}) + ";\n" +
               script;
    }
    backend_.inner().evaluate("main", script, [this](std::expected<std::string, kf_webview::Error> result) {
      if (!result) {
        expect(false, "page checks ran", result.error().message());
        return finish();
      }
      auto seen = json::parse_strict(*result);
      if (!seen || !seen->is_object()) {
        expect(false, "page checks answered an object", *result);
        return finish();
      }
      judge(*seen);
      check_navigation();
    });
  }

  void judge(const json::Value& seen) {
    const std::string want_env = json::dump(kf_core::env::get_env_config());
    expect(seen.value("hasBridge", false), "the page finds the command bridge");
    expect(seen.value("envText", std::string()) == want_env, "get_env_config answers the environment",
           seen.value("envText", std::string()));
    const auto& bytes = seen.value("envWithBytes", json::Value());
    expect(bytes.is_object() && bytes.value("ok", false) && json::dump(bytes["value"]) == want_env,
           "get_env_config with a byte payload answers the same", json::dump(bytes));
    expect_error(seen, "unknown", "Command get_env_confiG not found");
    expect_error(seen, "missingArg",
                 "invalid args `relPath` for command `fs_stat`: command fs_stat missing required key relPath");
    const auto& range = seen.value("outOfRange", json::Value());
    const std::string range_text = range.is_object() ? range.value("value", std::string()) : "";
    expect(range.is_object() && !range.value("ok", true) &&
               range_text.starts_with("invalid args `w` for command `rdp_hoist_resize`: "),
           "an out-of-range u32 is refused by its key", range_text);
    const auto& plugin = seen.value("pluginAllowed", json::Value());
    expect(plugin.is_object() && plugin.value("ok", false) && plugin.value("value", json::Value()) == "1.0.0",
           "a granted framework command runs for main", json::dump(plugin));
    expect_error(seen, "pluginUnknown", "Command plugin:nope|nothing not allowed by ACL");
    expect_error(seen, "forgedToken", "Command get_env_config not allowed by ACL");
    expect(seen.value("frameBridge", std::string()) == "undefined", "a sub-frame gets no bridge object");
    const auto& frame = seen.value("frameDirect", json::Value());
    expect(frame.is_object() && !frame.value("ok", true), "a sub-frame cannot reach the commands", json::dump(frame));
    expect(seen.value("windowOpen", false), "the page cannot open windows");
    const auto& hostile = seen.value("hostileSeen", json::Value());
    expect(hostile.is_array() && hostile.empty(), "a hostile page script never sees the frame token", json::dump(hostile));
    expect(seen.value("hostileCallsOk", false), "the bridge works while page scripts replace its built-ins",
           json::dump(seen.value("hostileAnswers", json::Value())));
    if (!options_.frame_peer.empty()) judge_frames(seen.value("frameReports", json::Value()));
  }

  // Reports of the probe page, one per sub-frame that loaded: {host, bridge, direct}.
  void judge_frames(const json::Value& reports) {
    const json::Value* allowed = nullptr;
    bool refused_loaded = false;
    if (reports.is_array()) {
      for (const auto& r : reports) {
        if (!r.is_object()) continue;
        if (r.value("host", std::string()) == allowed_frame_host()) allowed = &r;
        if (r.value("host", std::string()) == kRefusedFrameHost) refused_loaded = true;
      }
    }
    expect(allowed != nullptr, "a sub-frame from a frame source of the policy loads", json::dump(reports));
    if (allowed) {
      expect(allowed->value("bridge", std::string()) == "undefined", "the framed page gets no bridge object",
             json::dump(*allowed));
      const std::string direct = allowed->value("direct", std::string());
      expect(direct.find("\"ok\":true") == std::string::npos && direct.find("not allowed by ACL") != std::string::npos,
             "the framed page cannot call commands", direct);
    }
    expect(!refused_loaded, "a sub-frame from a host the policy does not name stays empty", json::dump(reports));
  }

  void check_navigation() {
    navigate_top_frame("https://example.com/elsewhere", "the page cannot navigate away from its origin", [this] {
      // A frame source is a place for sub-frames only: the top frame does not go there either.
      navigate_top_frame("https://" + allowed_frame_host() + "/top", "the page cannot navigate to a frame source",
                         [this] { leave_for_own_documents(); });
    });
  }

  // Documents the page makes itself are for sub-frames: the top frame does not stay on one.
  void leave_for_own_documents() {
    leave_top_frame("location.href = 'about:blank'; return 'asked';", "the top frame does not stay on about:blank",
                    [this] {
                      leave_top_frame(R"JS(
                        const page = new Blob(['<p>elsewhere</p>'], { type: 'text/html' });
                        location.href = URL.createObjectURL(page);
                        return 'asked';)JS",
                                      "the top frame does not stay on a blob: document of its own origin",
                                      [this] { second_launch(); });
                    });
  }

  // Runs a script that navigates the top frame, then looks where the top frame is a moment later.
  void leave_top_frame(const std::string& script, const std::string& what, std::function<void()> then) {
    backend_.inner().evaluate("main", script, [this, what, then](std::expected<std::string, kf_webview::Error>) {
      pending_ = [this, what, then] {
        backend_.inner().evaluate("main", "return location.href;",
                                  [this, what, then](std::expected<std::string, kf_webview::Error> result) {
                                    const bool home = result && result->starts_with("\"kfapp://localhost/");
                                    expect(home, what, result ? *result : result.error().message());
                                    then();
                                  });
      };
      g_timeout_add(2000, [](gpointer self) -> gboolean {
        auto next = std::move(static_cast<Checker*>(self)->pending_);
        next();
        return G_SOURCE_REMOVE;
      }, this);
    });
  }

  void navigate_top_frame(const std::string& address, const std::string& what, std::function<void()> then) {
    const std::string script = "location.href = " + json::dump(json::Value(address)) + R"JS(;
      await new Promise((resolve) => setTimeout(resolve, 1500));
      return location.href;)JS";
    backend_.inner().evaluate("main", script, [this, what, then](std::expected<std::string, kf_webview::Error> result) {
      const bool stayed = result && result->starts_with("\"kfapp://localhost/");
      expect(stayed, what, result ? *result : result.error().message());
      then();
    });
  }

  void second_launch() {
    // A later launch hands its arguments to this instance and ends with status 0.
    std::thread([this, exe = options_.second_launch]() {
      const auto ran = kf_test::run_child({exe, kDeepLink}, "", std::chrono::seconds(60));
      const int status = ran ? ran->exit_status : -1;
      // Refused only once the loop has ended, when no check is waiting for the link any more.
      (void)app_.run_on_main_thread([this, status]() {
        expect(status == 0, "a second launch hands over and exits with 0", std::to_string(status));
        wait_for_link(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      });
    }).detach();
  }

  void wait_for_link(std::chrono::steady_clock::time_point deadline) {
    const std::string script = R"JS(
      return Array.from(document.querySelectorAll("#links-list code")).map((c) => c.textContent);)JS";
    backend_.inner().evaluate("main", script, [this, deadline](std::expected<std::string, kf_webview::Error> result) {
      auto links = result ? json::parse_strict(*result) : std::unexpected(std::string("no result"));
      const bool listed = links && links->is_array();
      // The page asks for the links it was opened with when it starts, and listens for later ones.
      const bool opened_with = listed && !links->empty() && (*links)[0] == kLaunchLink;
      const bool second = listed && links->size() >= 2 && links->back() == kDeepLink;
      if ((opened_with && second) || std::chrono::steady_clock::now() > deadline) {
        const std::string seen = result ? *result : "";
        expect(opened_with, "the link the application was started with reaches the page", seen);
        expect(second, "the deep link of a second launch reaches the page's listener", seen);
        expect(listed && links->size() == 2, "the page lists each link once", seen);
        return screenshot();
      }
      g_timeout_add(100, [](gpointer self) -> gboolean {
        auto* checker = static_cast<Checker*>(self);
        checker->wait_for_link(checker->deadline_);
        return G_SOURCE_REMOVE;
      }, this);
      deadline_ = deadline;
    });
  }

  void screenshot() {
    backend_.inner().snapshot_png("main", options_.screenshot, [this](std::expected<void, kf_webview::Error> written) {
      expect(written.has_value(), "screenshot saved to " + options_.screenshot,
             written ? "" : written.error().message());
      finish();
    });
  }

  void finish() {
    std::printf("%d passed, %d failed\n", passed_, failures_);
    std::fflush(stdout);
    app_.exit(failures_ == 0 ? 0 : 1);
  }

  Options options_;
  kf_webview::AppHandle app_;
  RecordingBackend& backend_;
  int passed_ = 0;
  int failures_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> pending_;  // what a timer runs next
};

}  // namespace

int main(int argc, char** argv) {
  kelpforge_app_lib::prepare_process();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--ready") options.ready_only = true;
    else if (arg == "--second-launch") options.second_launch = next();
    else if (arg == "--screenshot") options.screenshot = next();
    else if (arg == "--checks") options.checks = next();
    else if (arg == "--frame-peer") options.frame_peer = next();
  }

  // The Node peer that stands in for every web host.
  std::optional<kf_test::NodePeer> frame_peer;
  if (!options.frame_peer.empty()) {
    frame_peer.emplace(options.frame_peer);
    if (!frame_peer->ok()) {
      std::printf("FAIL the frame-host peer did not start: %s\n", frame_peer->failure().c_str());
      return 1;
    }
  }

  std::unique_ptr<Checker> checker;
  RecordingBackend* recording = nullptr;
  kf_webview::AppHandle app;
  auto backend = std::make_unique<RecordingBackend>(kf_webview::gtk::make_gtk_backend(), [&]() {
    if (options.ready_only) {
      std::printf("ready\n");
      std::fflush(stdout);
      return;
    }
    // The loop has just started (this is its ready report): it takes the work.
    (void)app.run_on_main_thread([&]() {
      checker = std::make_unique<Checker>(options, app, *recording);
      checker->start();
    });
  });
  recording = backend.get();
  if (frame_peer) backend->on_started([port = frame_peer->port()] { route_web_through(port); });

  kelpforge_app_lib::RunHooks hooks;
  hooks.on_built = [&](kf_webview::AppHandle handle) { app = handle; };
  kf_webview::LaunchInfo launch;
  launch.args = {argv[0]};
  if (!options.ready_only) launch.args.push_back(kLaunchLink);
  char cwd[4096];
  launch.cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
  return kelpforge_app_lib::run_with(std::move(backend), launch, kelpforge_app_lib::RunOptions{}, hooks);
}
