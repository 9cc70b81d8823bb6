// The WebKitGTK backend: one GTK window with one web view per label, the asset table served
// through the "kfapp" scheme, and the command bridge carried by a script-message handler
// with reply. All GTK and WebKit calls happen on the main thread; post() is the only way in
// from other threads.

#include "kf_webview/gtk/gtk_backend.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "gtk/bridge_script.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/origin_policy.hpp"
#include "kf_core/util/hex.hpp"

namespace kf_webview::gtk {
namespace {

std::string random_token() {
  std::uint8_t bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return kf_core::util::hex_lower(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

std::string page_address(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return std::string(url);
  std::string address(kOrigin);
  if (url.empty() || url.front() != '/') address += '/';
  address += url;
  return address;
}

class Backend final : public GtkBackend {
 public:
  ~Backend() override;

  std::string_view name() const override { return "gtk"; }
  std::expected<void, Error> start(BackendHost& host, const BackendOptions& options) override;
  int run() override;
  void quit(int status) override;
  bool post(std::move_only_function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  std::expected<void, Error> create_window(const WindowConfig& config) override;
  std::expected<void, Error> destroy_window(std::string_view label) override;
  std::expected<void, Error> focus_window(std::string_view label) override;
  std::expected<void, Error> set_inner_size(std::string_view label, LogicalSize size) override;
  std::expected<void, Error> set_max_inner_size(std::string_view label, LogicalSize size) override;
  std::expected<void, Error> eval_script(std::string_view label, std::string script) override;
  std::vector<WindowInfo> windows() const override;
  std::vector<ScreenRect> screens() const override;
  void emit(const EmittedEvent& event) override;
  std::expected<void, Error> open_url(std::string_view url) override;

  void evaluate(std::string_view label, std::string script, EvaluateCallback done) override;
  void snapshot_png(std::string_view label, std::string path, SnapshotCallback done) override;

 private:
  struct Window {
    Backend* owner = nullptr;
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

  Window* find(std::string_view label) const;
  void forget(Window* window);
  void handle_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void route_link_to_opener(Window& window, std::string url);
  bool decide_navigation(Window& window, WebKitNavigationPolicyDecision* decision, bool new_window);
  bool decide_response(Window& window, WebKitResponsePolicyDecision* decision);
  Origin origin_of(const Window& window, bool from_bridge_object) const;

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window);
  static gboolean on_bridge(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer window);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

  BackendHost* host_ = nullptr;
  BackendOptions options_;
  std::thread::id main_thread_;
  std::string frame_token_;
  std::vector<std::string> frame_sources_;  // where sub-frames may go besides the own origin
  WebKitWebContext* context_ = nullptr;  // the default context; not owned
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<std::unique_ptr<Window>> windows_;
  int status_ = 0;
  bool running_ = false;
  bool quit_requested_ = false;

  std::mutex post_mutex_;  // guards loop_gone_
  bool loop_gone_ = false;
};

Backend::~Backend() {
  {
    std::scoped_lock lock(post_mutex_);
    loop_gone_ = true;
  }
  for (auto& window : windows_) {
    if (window->window) {
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      gtk_widget_destroy(window->window);
    }
  }
}

std::expected<void, Error> Backend::start(BackendHost& host, const BackendOptions& options) {
  host_ = &host;
  options_ = options;
  main_thread_ = std::this_thread::get_id();
  frame_token_ = random_token();
  frame_sources_ = frame_sources(options.content_security_policy);
  if (frame_token_.empty()) return std::unexpected(Error::backend("no randomness for the command bridge"));

  g_set_prgname("kelpforge");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(Error::backend(std::string("failed to open the display") +
                                          (display && *display ? std::string(" ") + display : std::string())));
  }
  if (!options.product_name.empty()) g_set_application_name(options.product_name.c_str());

  context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), &Backend::on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  if (options.icon_width > 0 && options.icon_height > 0 &&
      options.icon_rgba.size() == std::size_t{options.icon_width} * options.icon_height * 4) {
    GObjectPtr<GdkPixbuf> wrapped(gdk_pixbuf_new_from_data(options.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(options.icon_width),
                                                           static_cast<int>(options.icon_height),
                                                           static_cast<int>(options.icon_width * 4), nullptr, nullptr));
    if (wrapped) icon_.reset(gdk_pixbuf_copy(wrapped.get()));
  }
  return {};
}

int Backend::run() {
  running_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<Backend*>(self);
        backend->host_->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!quit_requested_) gtk_main();
  running_ = false;
  {
    std::scoped_lock lock(post_mutex_);
    loop_gone_ = true;
  }
  return status_;
}

void Backend::quit(int status) {
  status_ = status;
  quit_requested_ = true;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

bool Backend::post(std::move_only_function<void()> work) {
  std::scoped_lock lock(post_mutex_);
  if (loop_gone_) return false;
  auto* boxed = new std::move_only_function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& fn = *static_cast<std::move_only_function<void()>*>(data);
        fn();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
  return true;
}

Backend::Window* Backend::find(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

void Backend::forget(Window* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

std::expected<void, Error> Backend::create_window(const WindowConfig& config) {
  if (find(config.label)) return std::unexpected(Error::window_exists(config.label));

  auto record = std::make_unique<Window>();
  Window& w = *record;
  w.owner = this;
  w.label = config.label;
  w.url = page_address(config.url);
  w.max_inner_size = config.max_inner_size;
  w.last_size = config.inner_size;

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwin = GTK_WINDOW(w.window);
  gtk_window_set_title(gwin, config.title.c_str());
  gtk_window_set_default_size(gwin, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  if (config.center) {
    gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
  } else if (config.position) {
    gtk_window_move(gwin, static_cast<int>(config.position->x), static_cast<int>(config.position->y));
  }
  gtk_window_set_resizable(gwin, config.resizable);
  gtk_window_set_decorated(gwin, config.decorations);
  gtk_window_set_deletable(gwin, config.closable);
  gtk_window_set_keep_above(gwin, config.always_on_top);
  gtk_window_set_accept_focus(gwin, config.focusable);
  gtk_window_set_focus_on_map(gwin, config.focus);
  if (icon_) gtk_window_set_icon(gwin, icon_.get());

  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_inner_size) {
    hints.min_width = static_cast<int>(config.min_inner_size->width);
    hints.min_height = static_cast<int>(config.min_inner_size->height);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = static_cast<int>(config.max_inner_size->width);
    hints.max_height = static_cast<int>(config.max_inner_size->height);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(gwin, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::vector<std::string> scripts{bridge_script(frame_token_)};
  for (auto& extra : host_->page_scripts()) scripts.push_back(std::move(extra));
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&Backend::on_bridge), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(kBridgeHandlerName).c_str(), nullptr);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                        content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Backend::on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(&Backend::on_create), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(&Backend::on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(&Backend::on_destroy), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&Backend::on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&Backend::on_focus_out), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(&Backend::on_configure), &w);

  windows_.push_back(std::move(record));
  webkit_web_view_load_uri(w.view, w.url.c_str());

  gtk_widget_show(GTK_WIDGET(w.view));
  if (config.maximized) gtk_window_maximize(gwin);
  if (config.fullscreen) gtk_window_fullscreen(gwin);
  if (config.visible) {
    gtk_widget_show(w.window);
    if (config.focus) gtk_window_present(gwin);
  }
  return {};
}

std::expected<void, Error> Backend::destroy_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  gtk_widget_destroy(w->window);  // "destroy" reports Destroyed and forgets the record
  return {};
}

std::expected<void, Error> Backend::focus_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

std::expected<void, Error> Backend::set_inner_size(std::string_view label, LogicalSize size) {
  Window* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  gtk_window_resize(GTK_WINDOW(w->window), std::max(1, static_cast<int>(size.width)),
                    std::max(1, static_cast<int>(size.height)));
  return {};
}

std::expected<void, Error> Backend::set_max_inner_size(std::string_view label, LogicalSize size) {
  Window* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  GdkGeometry hints{};
  hints.max_width = std::max(1, static_cast<int>(size.width));
  hints.max_height = std::max(1, static_cast<int>(size.height));
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MAX_SIZE);
  w->max_inner_size = size;
  return {};
}

std::expected<void, Error> Backend::eval_script(std::string_view label, std::string script) {
  Window* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::vector<WindowInfo> Backend::windows() const {
  std::vector<WindowInfo> out;
  out.reserve(windows_.size());
  for (const auto& w : windows_) {
    GtkWindow* gwin = GTK_WINDOW(w->window);
    WindowInfo info;
    info.label = w->label;
    const char* uri = webkit_web_view_get_uri(w->view);
    info.url = uri ? uri : w->url;
    const char* title = gtk_window_get_title(gwin);
    info.title = title ? title : "";
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gwin, &width, &height);
    gtk_window_get_position(gwin, &x, &y);
    info.inner_size = {static_cast<double>(width), static_cast<double>(height)};
    info.position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
    info.max_inner_size = w->max_inner_size;
    info.decorated = gtk_window_get_decorated(gwin);
    info.resizable = gtk_window_get_resizable(gwin);
    info.focused = gtk_window_is_active(gwin);
    info.visible = gtk_widget_get_visible(w->window);
    info.maximized = gtk_window_is_maximized(gwin);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    info.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<ScreenRect> Backend::screens() const {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    out.push_back(ScreenRect{static_cast<double>(area.x), static_cast<double>(area.y),
                             static_cast<double>(area.width), static_cast<double>(area.height)});
  }
  return out;
}

void Backend::emit(const EmittedEvent& event) {
  const std::string script = event_delivery_script(event.event, event.payload_json);
  for (const auto& w : windows_) {
    if (!event.target.reaches_webview(w->label)) continue;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_own_origin(uri)) continue;  // events are for our own pages only
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

std::expected<void, Error> Backend::open_url(std::string_view url) {
  GError* error = nullptr;
  const std::string address(url);
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return std::unexpected(Error::backend("cannot open the address: " + text));
  }
  return {};
}

Origin Backend::origin_of(const Window& window, bool from_bridge_object) const {
  const char* uri = webkit_web_view_get_uri(window.view);
  std::string url = uri ? uri : "";
  if (is_own_origin(url)) return Origin::local(std::move(url), from_bridge_object);
  return Origin::remote(std::move(url), from_bridge_object);
}

// Keeps the reply object (and the script context its value is made in) until the answer
// is delivered on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void deliver(const Answer& answer) {
    const std::string text = bridge_reply(answer);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

void Backend::handle_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    pending->deliver(Answer{false, R"("invalid bridge message: not a text")"});
    return;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto message = parse_bridge_message(text, frame_token_);
  if (!message) {
    pending->deliver(Answer{false, kf_core::util::json::dump(kf_core::util::json::Value(message.error()))});
    return;
  }

  IpcRequest request;
  request.command = std::move(message->command);
  request.payload = std::move(message->payload);
  request.window_label = window.label;
  request.webview_label = window.label;
  request.origin = origin_of(window, message->from_bridge_object);
  request.reply = [this, pending](Answer answer) mutable {
    if (is_main_thread()) {
      pending->deliver(answer);
      return;
    }
    post([pending, answer = std::move(answer)]() { pending->deliver(answer); });
  };
  host_->on_invoke(std::move(request));
}

void Backend::route_link_to_opener(Window& window, std::string url) {
  IpcRequest request;
  request.command = "plugin:opener|open_url";
  request.payload = kf_core::util::json::Value{{"url", std::move(url)}};
  request.window_label = window.label;
  request.webview_label = window.label;
  request.origin = origin_of(window, true);
  request.reply = [](Answer) {};
  host_->on_invoke(std::move(request));
}

void Backend::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* backend = static_cast<Backend*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_own_origin(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto answer = backend->host_->on_asset_request(own_origin_target(uri));

  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Backend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  w->owner->host_->on_window_event(w->label, event);
  return TRUE;  // the framework decides and calls destroy_window()
}

void Backend::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Backend* backend = w->owner;
  const std::string label = w->label;
  backend->forget(w);  // w is gone from here on
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  backend->host_->on_window_event(label, event);
}

gboolean Backend::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = true;
  w->owner->host_->on_window_event(w->label, event);
  return FALSE;
}

gboolean Backend::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = false;
  w->owner->host_->on_window_event(w->label, event);
  return FALSE;
}

gboolean Backend::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const LogicalSize size{static_cast<double>(width), static_cast<double>(height)};
  const LogicalPosition position{static_cast<double>(x), static_cast<double>(y)};
  const std::string label = w->label;
  BackendHost* host = w->owner->host_;
  if (!(size == w->last_size)) {
    w->last_size = size;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    host->on_window_event(label, event);
  }
  if (!(position == w->last_position)) {
    w->last_position = position;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = position;
    host->on_window_event(label, event);
  }
  return FALSE;
}

gboolean Backend::on_bridge(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->owner->handle_bridge_message(*w, value, reply);
  return TRUE;
}

gboolean Backend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return w->owner->decide_response(*w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  return w->owner->decide_navigation(*w, WEBKIT_NAVIGATION_POLICY_DECISION(decision), new_window) ? TRUE : FALSE;
}

// Navigations (top frame and sub-frames alike): the own origin and its blank, data and blob
// frames go ahead; an address the policy's frame sources allow goes ahead too, for a
// sub-frame's sake (a top frame that tries it is stopped at its response). A new window is
// never opened, and everything else stays put; a clicked link to a web address goes to the
// link opener.
bool Backend::decide_navigation(Window& w, WebKitNavigationPolicyDecision* navigation, bool new_window) {
  auto* decision = WEBKIT_POLICY_DECISION(navigation);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  const std::string uri = raw ? raw : "";
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;

  if (!new_window && is_allowed_navigation(uri)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  if (!new_window && frame_source_allows(frame_sources_, uri)) {
    w.clicked_frame_address = clicked ? uri : std::string();
    webkit_policy_decision_use(decision);
    return true;
  }
  webkit_policy_decision_ignore(decision);
  if (clicked && is_opener_address(uri)) route_link_to_opener(w, uri);
  return true;
}

// The top frame's document always comes from the own origin: the answer to a top-frame
// navigation anywhere else is refused before it is shown. Sub-frames' answers take their course.
bool Backend::decide_response(Window& w, WebKitResponsePolicyDecision* response) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw ? raw : "";
  if (is_allowed_navigation(uri)) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
  const std::string clicked = std::exchange(w.clicked_frame_address, std::string());
  if (!clicked.empty() && clicked == uri && is_opener_address(uri)) route_link_to_opener(w, uri);
  return true;
}

GtkWidget* Backend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

struct EvaluateRequest {
  EvaluateCallback done;
};

void Backend::evaluate(std::string_view label, std::string script, EvaluateCallback done) {
  Window* w = find(label);
  if (!w) {
    done(std::unexpected(Error::window_not_found(std::string(label))));
    return;
  }
  auto* pending = new EvaluateRequest{std::move(done)};
  webkit_web_view_call_async_javascript_function(
      w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluateRequest> request(static_cast<EvaluateRequest*>(data));
        GError* error = nullptr;
        GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
        if (!value) {
          std::string text = error ? error->message : "evaluation failed";
          if (error) g_error_free(error);
          request->done(std::unexpected(Error::backend(text)));
          return;
        }
        char* json = jsc_value_to_json(value.get(), 0);
        std::string out = json ? json : "null";
        g_free(json);
        request->done(std::move(out));
      },
      pending);
}

struct SnapshotRequest {
  std::string path;
  SnapshotCallback done;
};

void Backend::snapshot_png(std::string_view label, std::string path, SnapshotCallback done) {
  Window* w = find(label);
  if (!w) {
    done(std::unexpected(Error::window_not_found(std::string(label))));
    return;
  }
  auto* pending = new SnapshotRequest{std::move(path), std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SnapshotRequest> request(static_cast<SnapshotRequest*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!surface) {
          std::string text = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          request->done(std::unexpected(Error::backend(text)));
          return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, request->path.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          request->done(std::unexpected(Error::io(cairo_status_to_string(status))));
          return;
        }
        request->done({});
      },
      pending);
}

}  // namespace

std::unique_ptr<GtkBackend> make_gtk_backend() { return std::make_unique<Backend>(); }

}  // namespace kf_webview::gtk
