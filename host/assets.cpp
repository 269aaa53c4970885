/*
 * Maps a request path to bytes and a content type from the GResource bundle linked into the
 * executable. The path is tried as it stands under one fixed prefix, and a miss falls back to the
 * index page.
 */
#include "assets.h"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" GResource* haulvane_web_get_resource(void);

namespace haulvane::host {
namespace {

constexpr std::string_view kPrefix = "/app/web";

// Returns a new reference, or null when the name is absent; the error is dropped because null
// already says so. The path must bring its own leading slash.
GBytes* lookup(std::string_view path) {
  const std::string name = std::string(kPrefix) + std::string(path);
  return g_resource_lookup_data(haulvane_web_get_resource(), name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                nullptr);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (endsWith(path, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

Asset findAsset(std::string_view path) {
  if (path != "" && path != "/") {
    if (GBytes* bytes = lookup(path)) return {bytes, contentTypeFor(path)};
  }
  // The type follows the file served, not the request: "/firms/12" gets text/html, not
  // application/octet-stream.
  return {lookup("/index.html"), contentTypeFor("/index.html")};
}

}  // namespace haulvane::host
