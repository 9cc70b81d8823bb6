// The engine's own floor for a cold start: a minimal WebKitGTK program that opens one window,
// loads a blank page from a custom scheme, and prints "ready" when the page's first message
// through a script-message handler with reply has been answered. Used by bench_gtk_cold_start.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

// Answers requests for the page and its script from the two strings here, with no files or
// network. The script posts to the floor handler, where answer resolves its promise; only then
// does it post to done, which prints the line. The output therefore proves a full round trip
// between page and program, and main has to have the scheme and both handlers in place before it
// loads the page.
constexpr const char* kPage =
    "<!doctype html><html><head><script src=\"floor://localhost/a.js\"></script></head><body></body></html>";
constexpr const char* kScript =
    "window.webkit.messageHandlers.floor.postMessage('hello').then(() => "
    "window.webkit.messageHandlers.done.postMessage('done'));";

// A path ending in .js gets the script and any other path the page: /a.js yields kScript,
// /index.html yields kPage.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool script = g_str_has_suffix(path, ".js");
  const char* body = script ? kScript : kPage;
  // The stream reads body in place and has no free function, which holds because both strings live
  // as long as the program.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, script ? "text/javascript" : "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The script ignores the reply's text and waits only for the promise to resolve. TRUE tells WebKit
// that the message has been handled.
gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), "{}");
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void done(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::printf("ready\n");
  // A piped stdout is fully buffered and the program stays in gtk_main afterwards, so without the
  // flush a reader would not see the line yet.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Each signal is connected before its handler is registered, so no message can arrive unheard.
  // The detail after "::" must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(done), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
