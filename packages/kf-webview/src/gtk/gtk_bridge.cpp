// The command bridge of a web view: the bridge script and the host's page scripts at
// document start, the bridge messages a page sends through its script-message handler, and
// the replies carried back to the page on the main thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk/bridge_script.hpp"
#include "gtk/gtk_backend_impl.hpp"
#include "gtk/origin_policy.hpp"

namespace kf_webview::gtk {
namespace {

// Keeps the reply object (and the script context its value is made in) until the answer
// is delivered on the main thread. Made, delivered and destroyed on the main thread.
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

}  // namespace

void GtkBackendImpl::attach_bridge(WebKitUserContentManager* content, BackendWindow& w) {
  std::vector<std::string> scripts{bridge_script(options_.bridge, frame_token_)};
  for (auto& extra : host_->page_scripts()) scripts.push_back(std::move(extra));
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  const std::string& handler = options_.bridge.handler;
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkBackendImpl::on_bridge), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
}

Origin GtkBackendImpl::origin_of(const BackendWindow& window, bool from_bridge_object) const {
  const char* uri = webkit_web_view_get_uri(window.view);
  std::string url = uri ? uri : "";
  if (is_own_origin(url)) return Origin::local(std::move(url), from_bridge_object);
  return Origin::remote(std::move(url), from_bridge_object);
}

void GtkBackendImpl::handle_bridge_message(BackendWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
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
  // Any thread: the answer is delivered on the main thread.
  request.reply = [this, pending](Answer answer) mutable {
    if (is_main_thread()) {
      pending->deliver(answer);
      return;
    }
    // Refused only once the loop has ended: no page is left to take the answer.
    (void)post([pending, answer = std::move(answer)]() { pending->deliver(answer); });
  };
  host_->on_invoke(std::move(request));
}

gboolean GtkBackendImpl::on_bridge(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
  w->owner->handle_bridge_message(*w, value, reply);
  return TRUE;
}

}  // namespace kf_webview::gtk
