// The "kfapp" scheme: the application's own origin, secure and CORS-enabled, answered from
// the host's asset table.

#include <cstdint>
#include <string>
#include <vector>

#include "gtk/gtk_backend_impl.hpp"
#include "gtk/origin_policy.hpp"

namespace kf_webview::gtk {

// Ties the scheme to the default web context and answers its requests. Registration needs context_
// to be set already and hands WebKit the raw backend pointer, so the backend has to outlive the
// requests. Each request is checked against the own origin, turned into a target for the host, and
// finished with the host's body, status and headers.
void GtkBackendImpl::register_asset_scheme() {
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), &GtkBackendImpl::on_asset_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
}

void GtkBackendImpl::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* backend = static_cast<GtkBackendImpl*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Without this check, a kfapp address naming another host would be looked up in the asset table
  // too.
  if (!uri || !is_own_origin(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto answer = backend->host_->on_asset_request(own_origin_target(uri));

  // The body moves to the heap because WebKit may read it after this function has returned; the
  // free function deletes the vector with the last reference to the bytes.
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference, so dropping this one leaves the data alive.
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // Header names are compared without regard to case, so "content-type" also sets the response's
    // type.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace kf_webview::gtk
