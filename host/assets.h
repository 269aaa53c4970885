// The web document's files, compiled into the executable and served from memory.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace haulvane::host {

struct Asset {
  GBytes* bytes = nullptr;  // owned by the caller
  std::string contentType;
};

// The embedded file for a request path. "" and "/" name "/index.html", and so does any path
// that names no embedded file, so that a reload on a route path shows that route again.
Asset findAsset(std::string_view path);

// Content type implied by a file name's extension.
std::string contentTypeFor(std::string_view path);

}  // namespace haulvane::host
