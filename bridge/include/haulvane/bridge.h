// The database bridge: the host-side service through which the web document reaches SQLite.
// It keeps the open databases of the process (one connection pool per database name), binds
// request values to statement parameters and returns results as JSON text.
#pragma once

#include <chrono>
#include <cstddef>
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

// Connection settings of every database pool. The defaults suit the application; tests use
// smaller values to reach the timeout paths quickly.
struct BridgeOptions {
  std::size_t maxConnections = 4;                   // per database, opened as needed
  std::chrono::milliseconds acquireTimeout{30'000};  // waiting for a free connection
  std::chrono::milliseconds busyTimeout{5'000};      // waiting for a lock held by another connection
  std::size_t statementCacheCapacity = 64;          // prepared statements kept per connection
};

class Bridge {
 public:
  // `dataDir` is the database folder; it is created (with its parents) by the first load.
  explicit Bridge(std::filesystem::path dataDir);
  Bridge(std::filesystem::path dataDir, BridgeOptions options);
  ~Bridge();  // closes every pool
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // All four are thread-safe and block the calling thread until done.
  Reply load(std::string_view db);
  Reply execute(std::string_view db, std::string_view query, const nlohmann::json& values);
  Reply select(std::string_view db, std::string_view query, const nlohmann::json& values);
  Reply close(std::optional<std::string_view> db);

  // select's reply, when the calling thread can have it at once: the database is loaded with
  // an idle connection, `query` is one query (SELECT, WITH or VALUES) that changes nothing,
  // no other connection holds a lock it needs, and it finishes within `budget`. Nothing
  // otherwise, having changed nothing: select then gives the reply. Lets a thread that must
  // not block (a window's) answer short reads without handing them to another thread.
  std::optional<Reply> selectWithoutWaiting(std::string_view db, std::string_view query,
                                            const nlohmann::json& values, std::chrono::microseconds budget);

  // Dispatches a request object {"cmd": "load"|"execute"|"select"|"close", "db", "query",
  // "values"}; a missing or malformed field is a failure reply, never an exception.
  Reply handle(const nlohmann::json& request);

  // Closes the pool of every registered database, like close without a name.
  void closeAll();

  const std::filesystem::path& dataDir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace haulvane::bridge
