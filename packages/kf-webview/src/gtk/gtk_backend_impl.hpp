#pragma once
// The WebKitGTK backend's shared state, seen by the files that carry its concerns:
//   gtk_backend.cpp   start, the main loop, posting work onto it
//   gtk_window.cpp    the native windows and their events
//   gtk_web_view.cpp  the web view of a window, its navigation policy, scripts run in it
//   gtk_bridge.cpp    the page scripts and the command bridge's messages and replies
//   gtk_scheme.cpp    the "kfapp" scheme that serves the asset table
//   gtk_screens.cpp   the screens' work areas
//
// Thread affinity is written on every declaration: "main thread" (the thread that called
// start(); GTK and WebKit are used from nowhere else) or "any thread".

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtk/gobject_ptr.hpp"
#include "kf_webview/gtk/gtk_backend.hpp"

namespace kf_webview::gtk {

class GtkBackendImpl;

// One native window with its web view, under one label. Main thread only.
struct BackendWindow {
  GtkBackendImpl* owner = nullptr;
  std::string label;
  std::string url;
  GtkWidget* window = nullptr;   // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr; // owned by the window
  std::optional<LogicalSize> max_inner_size;
  LogicalSize last_size;
  LogicalPosition last_position;
  // A clicked link to a frame source: let through for a sub-frame; if it turns out to be
  // the top frame's navigation, it goes to the link opener instead.
  std::string clicked_frame_address;
};

class GtkBackendImpl final : public GtkBackend {
 public:
  ~GtkBackendImpl() override;  // main thread

  // gtk_backend.cpp
  std::string_view name() const override { return "gtk"; }  // any thread
  // The calling thread becomes the main thread.
  std::expected<void, Error> start(BackendHost& host, const BackendOptions& options) override;
  int run() override;                                          // main thread
  void quit(int status) override;                              // main thread
  [[nodiscard]] bool post(std::move_only_function<void()> work) override;    // any thread
  [[nodiscard]]
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }  // any thread

  // gtk_window.cpp
  std::expected<void, Error> create_window(const WindowConfig& config) override;                 // main thread
  std::expected<void, Error> destroy_window(std::string_view label) override;                    // main thread
  std::expected<void, Error> focus_window(std::string_view label) override;                      // main thread
  std::expected<void, Error> set_inner_size(std::string_view label, LogicalSize size) override;  // main thread
  std::expected<void, Error> set_max_inner_size(std::string_view label, LogicalSize size) override;  // main thread
  std::vector<WindowInfo> windows() const override;                                              // main thread

  // gtk_web_view.cpp
  std::expected<void, Error> eval_script(std::string_view label, std::string script) override;  // main thread
  void emit(const EmittedEvent& event) override;                                                 // main thread
  std::expected<void, Error> open_url(std::string_view url) override;                            // main thread
  void evaluate(std::string_view label, std::string script, EvaluateCallback done) override;     // main thread
  void snapshot_png(std::string_view label, std::string path, SnapshotCallback done) override;   // main thread

  // gtk_screens.cpp
  std::vector<ScreenRect> screens() const override;  // main thread

 private:
  // gtk_window.cpp
  [[nodiscard]] BackendWindow* find(std::string_view label) const;  // main thread
  void forget(BackendWindow* window);                 // main thread; window is gone afterwards
  // A toplevel window as the configuration asks, not yet shown. Main thread.
  GtkWidget* new_toplevel(const WindowConfig& config) const;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);     // main thread
  static void on_destroy(GtkWidget*, gpointer window);                   // main thread
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer window);   // main thread
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer window);  // main thread
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window);  // main thread

  // gtk_web_view.cpp
  // The window's web view with the page scripts, the bridge and the navigation policy in
  // place, not yet in the window nor loading. Main thread.
  WebKitWebView* new_web_view(BackendWindow& window);
  // The navigation policy: whether the decision was taken here. Main thread.
  [[nodiscard]]
  bool decide_navigation(BackendWindow& window, WebKitNavigationPolicyDecision* decision, bool new_window);
  [[nodiscard]] bool decide_response(BackendWindow& window, WebKitResponsePolicyDecision* decision);  // main thread
  // Hands a clicked link to the link opener's command, as the window's page. Main thread.
  void route_link_to_opener(BackendWindow& window, std::string url);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer window);                                  // main thread
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);     // main thread
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer window);      // main thread

  // gtk_bridge.cpp
  // Adds the bridge script and the host's page scripts to the content manager and listens
  // there for the window's bridge messages. Main thread.
  void attach_bridge(WebKitUserContentManager* content, BackendWindow& window);
  // Main thread; the reply may come from any thread and is delivered on the main thread.
  void handle_bridge_message(BackendWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  Origin origin_of(const BackendWindow& window, bool from_bridge_object) const;  // main thread
  static gboolean on_bridge(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                            gpointer window);  // main thread

  // gtk_scheme.cpp
  void register_asset_scheme();  // main thread, from start()
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);  // main thread

  // Set by start(), then read on the main thread only.
  BackendHost* host_ = nullptr;
  BackendOptions options_;
  std::thread::id main_thread_;  // read from any thread once start() has set it
  std::string frame_token_;
  std::vector<std::string> frame_sources_;  // where sub-frames may go besides the own origin
  WebKitWebContext* context_ = nullptr;     // the default context; not owned
  GObjectPtr<GdkPixbuf> icon_;

  // Main thread only.
  std::vector<std::unique_ptr<BackendWindow>> windows_;
  int status_ = 0;
  bool running_ = false;
  bool quit_requested_ = false;

  std::mutex post_mutex_;  // guards loop_gone_; any thread
  bool loop_gone_ = false;
};

}  // namespace kf_webview::gtk
