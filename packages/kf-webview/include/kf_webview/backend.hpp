#pragma once
// The interface between the framework and a platform backend (headless records, WebKitGTK).
//
// Threads: the backend owns the main loop and runs it on the thread that calls run(). Every
// BackendHost callback is made on that thread, except on_asset_request, which may come from
// any thread. Every Backend operation is called on that thread, except post() and
// is_main_thread(), which are safe from any thread.
//
// The page side (desktop backends): every web view gets, at document start and in the top
// frame only, the command bridge object window.<bridge.object> (see bridge_names.hpp) with
//   invoke(cmd, args) -> Promise      (args: a JSON value, or an ArrayBuffer/Uint8Array body)
//   listen(event, handler) -> Promise<unlisten function>
// followed by the host's page_scripts(). A message sent through it reaches
// BackendHost::on_invoke with the sender's window and web-view label, its origin (local when
// the page is of the application's own origin) and whether it came from the top frame; the
// reply function may be called later from any thread and the backend carries the answer back
// to its main loop: ok answers resolve the promise, error answers reject it, with the value
// parsed from the JSON text. emit() delivers an event to the listeners of the web views it
// targets.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kf_assets/asset_protocol.hpp"
#include "kf_webview/bridge_names.hpp"
#include "kf_webview/error.hpp"
#include "kf_webview/event.hpp"
#include "kf_webview/invoke.hpp"
#include "kf_webview/window.hpp"

namespace kf_webview {

// One command message as a backend received it.
struct IpcRequest {
  std::string command;
  Payload payload;
  std::string window_label;
  std::string webview_label;
  Origin origin;
  ReplyFn reply;  // call once; any thread
};

// Implemented by the framework; called by the backend.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The loop is running: create the configured windows and run the setup hook. Once.
  virtual void on_ready() = 0;
  virtual void on_invoke(IpcRequest request) = 0;
  // A window event. For Kind::CloseRequested the backend does NOT close the window itself:
  // the framework runs the window's callbacks and then calls destroy_window(). After the
  // window is gone the backend reports Kind::Destroyed.
  virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
  // A request of a web view to the application's own origin. target: the URL's path with
  // query and fragment ("/pages/view.html?id=a"). Any thread.
  virtual kf_assets::AssetResponse on_asset_request(std::string_view target) = 0;
  // Plug-in scripts for every web view (after the bridge object), top frame, document start.
  virtual std::vector<std::string> page_scripts() const = 0;
};

struct BackendOptions {
  std::string product_name;
  std::string identifier;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::span<const std::uint8_t> icon_rgba;  // the default window icon; may be empty
  // The configured content security policy. Desktop backends let sub-frames go where its
  // frame sources allow; the top frame of a web view stays on the application's own origin.
  std::string content_security_policy;
  // The process's program name; empty leaves the toolkit's choice.
  std::string program_name;
  // The names of the command bridge on the page side. Desktop backends refuse to start when
  // one is not a script identifier.
  BridgeNames bridge;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::string_view name() const = 0;

  // Creates the runtime and the event loop on the calling thread, which becomes the main
  // thread. Fails, for example, when no display can be opened.
  virtual std::expected<void, Error> start(BackendHost& host, const BackendOptions& options) = 0;
  // Runs the loop: calls host.on_ready() once it runs, returns the status given to quit().
  virtual int run() = 0;
  // Ends the loop; run() returns status.
  virtual void quit(int status) = 0;
  // Queues work for the main loop; false (work dropped) when the loop has gone. Any thread.
  [[nodiscard]] virtual bool post(std::move_only_function<void()> work) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;

  // Windows (each a native window with one web view under the same label).
  virtual std::expected<void, Error> create_window(const WindowConfig& config) = 0;
  virtual std::expected<void, Error> destroy_window(std::string_view label) = 0;
  virtual std::expected<void, Error> focus_window(std::string_view label) = 0;
  virtual std::expected<void, Error> set_inner_size(std::string_view label, LogicalSize size) = 0;
  virtual std::expected<void, Error> set_max_inner_size(std::string_view label, LogicalSize size) = 0;
  // Starts evaluating the script in the window's web view; the outcome is not awaited.
  virtual std::expected<void, Error> eval_script(std::string_view label, std::string script) = 0;
  virtual std::vector<WindowInfo> windows() const = 0;
  // The screens' work areas; empty when the backend cannot tell.
  virtual std::vector<ScreenRect> screens() const { return {}; }

  // Delivers an emitted event to the page listeners of the web views it targets.
  virtual void emit(const EmittedEvent& event) = 0;

  // Opens an address with the system's default handler (the link opener's launcher).
  virtual std::expected<void, Error> open_url(std::string_view url) = 0;
};

}  // namespace kf_webview
