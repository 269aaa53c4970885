/*
 * Answers requests for the application's own URI scheme from assets embedded in the program.
 * registerDocumentScheme installs serve as the handler for a web context; serve looks up the path
 * and finishes each request with either the asset's bytes or a not-found error.
 */
#include "scheme.h"

#include "assets.h"
#include "identity.h"

namespace haulvane::host {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is looked up as "/". The asset's bytes come with a reference that
  // serve must drop.
  Asset asset = findAsset(path ? path : "/");
  if (!asset.bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the document is not embedded");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize length = g_bytes_get_size(asset.bytes);
  // The stream takes its own reference to the bytes, so they stay valid while WebKit reads them,
  // even after the unref at the end.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(asset.bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, asset.contentType.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type is repeated here so that it also appears among the response's HTTP headers,
  // next to the caching rule.
  soup_message_headers_append(headers, "Content-Type", asset.contentType.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(asset.bytes);
}

}  // namespace

// Call it before a view of this context loads a page of the scheme, which has no handler until
// then.
void registerDocumentScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  // A secure, CORS-enabled scheme keeps the origin's storage and lets fetch reach the services.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace haulvane::host
