// URI scheme handler (scheme.h). Runs on the main thread.
#include "scheme.h"

#include <cstring>
#include <string>

#include "app.h"

namespace quorvel {
namespace {

// Serves requests of the app's own URI scheme from the asset table and finishes each request once,
// with a response or an error. A request passes the host check, then the asset lookup, and its
// body goes to WebKit as a memory stream with headers. Text types without a charset gain UTF-8, so
// text/html becomes "text/html; charset=utf-8" while image/png stays as it is. The App registered
// with the scheme comes back as the callback's data pointer.
std::string content_type(const std::string& mime) {
  bool text = mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "image/svg+xml";
  if (text && mime.find("charset") == std::string::npos) return mime + "; charset=utf-8";
  return mime;
}

void fail(WebKitURISchemeRequest* request, int code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
  // A URI that does not parse or has no host fails this test as well.
  bool our_host = parsed && g_uri_get_host(parsed) && std::strcmp(g_uri_get_host(parsed), kAppHost) == 0;
  if (parsed) g_uri_unref(parsed);
  if (!our_host) {
    fail(request, G_IO_ERROR_NOT_FOUND, "unknown host");
    return;
  }
  // The path arrives percent-encoded; the asset table decodes it.
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<AssetResponse> asset;
  // WebKit calls this function from C code, which an exception must not unwind through; a throw
  // ends as "not found".
  try {
    asset = app.context().assets.serve(path ? path : "/", app.context().config);
  } catch (const std::exception&) {
    asset.reset();
  }
  if (!asset) {
    fail(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }

  // The bytes borrow this heap string without copying. It is deleted when the last reference to
  // them goes, which may be after this function returns, so a local string would not do.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string type = content_type(asset->mime);
  // Setting headers replaces the content type, so it goes into the headers as well.
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // A page with a policy carries nonces made for this one response; a cached copy would use them
  // again.
  if (asset->csp) {
    soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The null destroy callback means the context does not own `app`, which must outlive it.
void register_app_scheme(WebKitWebContext* context, App& app) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace quorvel
