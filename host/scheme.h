// Serves the embedded document to the web view on the app:// scheme.
#pragma once

#include <webkit2/webkit2.h>

namespace haulvane::host {

void registerDocumentScheme(WebKitWebContext* context);

}  // namespace haulvane::host
