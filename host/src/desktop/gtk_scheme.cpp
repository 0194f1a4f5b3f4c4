/*
 * Answers WebKit's custom-scheme requests. Assets are looked up and finished in one go by
 * serve_asset_request. IPC requests are split in two: ipc_request copies out what the endpoint
 * reads, and ipc_responder gives it a function to call later, which returns to the main thread.
 * Both ways end in finish_request, which builds the WebKit response.
 */
#include "desktop/gtk_scheme.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/asset_server.h"
#include "desktop/gobject_ptr.h"
#include "desktop/main_thread.h"
#include "sys/secure_random.h"

namespace velto::desktop {
namespace {

using SoupHeadersPtr = GHandle<SoupMessageHeaders, &soup_message_headers_unref, &soup_message_headers_ref>;

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  // g_bytes_new copies the body, so the stream stays valid after the caller's string is gone.
  auto bytes = GBytesPtr::adopt(g_bytes_new(body.data(), body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  auto soup_headers = SoupHeadersPtr::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  // Headers set here replace the response's own, so the type goes in as well.
  soup_message_headers_set_content_type(soup_headers.get(), content_type.c_str(), nullptr);
  for (const auto& [name, value] : headers) {
    // Appending keeps repeated names as separate headers instead of replacing the earlier one.
    soup_message_headers_append(soup_headers.get(), name.c_str(), value.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads a request's body in the chunks the IPC policy asks for. The stream is
// taken here, on the main thread; reading it is safe from any one thread.
BodyReader request_body(WebKitURISchemeRequest* request) {
  // Shared so that copies of the reader advance one stream and do not start over.
  auto stream = std::make_shared<GObjectPtr<GInputStream>>(
      GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request)));
  return [stream](char* buffer, std::size_t size) -> std::size_t {
    if (!*stream) return 0;
    gssize got = g_input_stream_read(stream->get(), buffer, size, nullptr, nullptr);
    // A missing body, the end of the stream and a read error all come back as 0, so the reader's
    // caller cannot tell them apart.
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
}

}  // namespace

void serve_asset_request(WebKitURISchemeRequest* request, const config::AppContext& context) {
  std::optional<std::string_view> path =
      path_on_origin(webkit_uri_scheme_request_get_uri(request), config::kAssetOrigin);
  // An address outside the asset origin has no path to look up and gets a plain 404.
  if (!path) {
    finish_request(request, 404, "text/plain; charset=utf-8", "Not found", {});
    return;
  }
  auto nonce = [] {
    Result<std::string> value = sys::random_hex(16);
    return value ? value.value() : std::string("0");
  };
  config::AssetResponse response =
      config::asset_response(*context.assets, *path, context.config.content_security_policy, nonce);
  finish_request(request, response.status, response.content_type, response.body, response.headers);
}

IpcRequest ipc_request(WebKitURISchemeRequest* request, CallerView caller) {
  IpcRequest ipc;
  ipc.caller = std::move(caller);
  // A null method leaves the default of IpcRequest in place.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) ipc.method = method;
  ipc.uri = webkit_uri_scheme_request_get_uri(request);
  ipc.body = request_body(request);
  return ipc;
}

IpcEndpoint::Respond ipc_responder(WebKitURISchemeRequest* request) {
  // Our own reference keeps the request open after the scheme handler returns, until an answer
  // comes.
  auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  return [held](IpcResponse response) {
    // The response moves into the task along with another reference, so neither depends on the
    // answering thread's stack.
    run_on_main([held, response = std::move(response)] {
      finish_request(held.get(), response.status, response.content_type, response.body, ipc_response_headers());
    });
  };
}

}  // namespace velto::desktop
