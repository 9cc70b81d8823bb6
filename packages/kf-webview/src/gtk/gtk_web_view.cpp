// The web view of a window: how it is made, where it may navigate (the navigation policy),
// the scripts run in it for the framework and the harness, and the addresses handed to the
// system's default handler.

#include <memory>
#include <string>
#include <utility>

#include "gtk/bridge_script.hpp"
#include "gtk/gtk_backend_impl.hpp"
#include "gtk/origin_policy.hpp"

namespace kf_webview::gtk {
namespace {

// An evaluate() call waiting for its script's result. Main thread.
struct EvaluateRequest {
  EvaluateCallback done;
};

// A snapshot_png() call waiting for its picture. Main thread.
struct SnapshotRequest {
  std::string path;
  SnapshotCallback done;
};

}  // namespace

WebKitWebView* GtkBackendImpl::new_web_view(BackendWindow& w) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  attach_bridge(content.get(), w);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackendImpl::on_decide_policy), &w);
  g_signal_connect(view, "create", G_CALLBACK(&GtkBackendImpl::on_create), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackendImpl::on_load_changed), &w);
  return view;
}

gboolean GtkBackendImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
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
bool GtkBackendImpl::decide_navigation(BackendWindow& w, WebKitNavigationPolicyDecision* navigation,
                                       bool new_window) {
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
bool GtkBackendImpl::decide_response(BackendWindow& w, WebKitResponsePolicyDecision* response) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string uri = raw ? raw : "";
  if (top_frame_action(TopFrameStep::Response, uri) == TopFrameAction::Proceed) return false;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
  const std::string clicked = std::exchange(w.clicked_frame_address, std::string());
  if (!clicked.empty() && clicked == uri && is_opener_address(uri)) route_link_to_opener(w, uri);
  return true;
}

// Documents that never get an answer to decide on (a blank one) are caught when they are
// shown: the window goes back to its page.
void GtkBackendImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<BackendWindow*>(data);
  const char* raw = webkit_web_view_get_uri(view);
  if (top_frame_action(TopFrameStep::Committed, raw ? raw : "") != TopFrameAction::ReturnToPage) return;
  // A window whose own page lies elsewhere has nothing to go back to here.
  if (is_own_origin(w->url)) webkit_web_view_load_uri(view, w->url.c_str());
}

GtkWidget* GtkBackendImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

void GtkBackendImpl::route_link_to_opener(BackendWindow& window, std::string url) {
  IpcRequest request;
  request.command = "plugin:opener|open_url";
  request.payload = kf_core::util::json::Value{{"url", std::move(url)}};
  request.window_label = window.label;
  request.webview_label = window.label;
  request.origin = origin_of(window, true);
  request.reply = [](Answer) {};
  host_->on_invoke(std::move(request));
}

std::expected<void, Error> GtkBackendImpl::open_url(std::string_view url) {
  GError* error = nullptr;
  const std::string address(url);
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return std::unexpected(Error::backend("cannot open the address: " + text));
  }
  return {};
}

std::expected<void, Error> GtkBackendImpl::eval_script(std::string_view label, std::string script) {
  BackendWindow* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void GtkBackendImpl::emit(const EmittedEvent& event) {
  const std::string script = event_delivery_script(options_.bridge, event.event, event.payload_json);
  for (const auto& w : windows_) {
    if (!event.target.reaches_webview(w->label)) continue;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_own_origin(uri)) continue;  // events are for our own pages only
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

void GtkBackendImpl::evaluate(std::string_view label, std::string script, EvaluateCallback done) {
  BackendWindow* w = find(label);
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

void GtkBackendImpl::snapshot_png(std::string_view label, std::string path, SnapshotCallback done) {
  BackendWindow* w = find(label);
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

}  // namespace kf_webview::gtk
