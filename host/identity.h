// Who the application is: names shown to the system and the folder its data lives in.
#pragma once

namespace haulvane::host {

inline constexpr const char* kProductName = "haulvane";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionMicro = 0;
inline constexpr const char* kApplicationId = "app.web.haulvane";

// The document is served on this scheme; its origin is app://localhost.
inline constexpr const char* kScheme = "app";
// "/" is answered with the embedded index.html; the document routes by its path, and "/" is
// where it starts.
inline constexpr const char* kStartUri = "app://localhost/";
inline constexpr const char* kOriginPrefix = "app://localhost/";

// The document's language when the user has set no locale: the firms are Indian, and their
// dates read day first.
inline constexpr const char* kDefaultLanguage = "en-IN";

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr int kInitialWidth = 1000;
inline constexpr int kInitialHeight = 600;

}  // namespace haulvane::host
