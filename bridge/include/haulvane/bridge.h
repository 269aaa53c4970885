// The database bridge: the host-side service through which the web document reaches SQLite.
// It keeps the open databases of the process (one connection pool per database name), binds
// request values to statement parameters and returns results as JSON text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace haulvane::bridge {

// Outcome of one request: on success `text` is the JSON text of the result, on failure it is
// the plain error message that the document sees.
struct Reply {
  bool ok = false;
  std::string text;

  static Reply success(std::string json) { return {true, std::move(json)}; }
  static Reply failure(std::string message) { return {false, std::move(message)}; }
};

// $XDG_DATA_HOME/app.web.haulvane, or ~/.local/share/app.web.haulvane when it is unset.
std::filesystem::path defaultDataDir();

class Bridge {
 public:
  explicit Bridge(std::filesystem::path dataDir);
  ~Bridge();  // closes every pool
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // All four are thread-safe and block the calling thread until done.
  Reply load(std::string_view db);
  Reply execute(std::string_view db, std::string_view query, const nlohmann::json& values);
  Reply select(std::string_view db, std::string_view query, const nlohmann::json& values);
  Reply close(std::optional<std::string_view> db);

  // Dispatches a request object {"cmd": "load"|"execute"|"select"|"close", "db", "query",
  // "values"}; a missing or malformed field is a failure reply, never an exception.
  Reply handle(const nlohmann::json& request);

  void closeAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace haulvane::bridge
