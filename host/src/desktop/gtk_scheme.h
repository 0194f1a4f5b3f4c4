// WebKit's custom-scheme requests, adapted to our asset server and IPC
// endpoint.
#pragma once

#include <webkit2/webkit2.h>

#include "config/app_config.h"
#include "desktop/ipc_endpoint.h"

namespace velto::desktop {

// Answers an asset-scheme request with the embedded file at its path.
void serve_asset_request(WebKitURISchemeRequest* request, const config::AppContext& context);

// An IPC-scheme request as the endpoint reads it; `caller` is what the
// backend knows of the view that sent it.
IpcRequest ipc_request(WebKitURISchemeRequest* request, CallerView caller);

// Finishes an IPC-scheme request on the main thread, from whichever thread answers.
IpcEndpoint::Respond ipc_responder(WebKitURISchemeRequest* request);

}  // namespace velto::desktop
