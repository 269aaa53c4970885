// The database bridge's request handling on hostile input: any JSON request object (command,
// database name, values of every type and shape) through Bridge::handle, as the document's
// requests reach it. The statement text is taken from a fixed set, chosen by the fuzzed text,
// so that the run exercises names, binding and row encoding without letting arbitrary SQL
// (ATTACH of any path, for one) touch files outside the run's folder.
#include <haulvane/bridge.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_folder.h"

namespace {

constexpr std::array<const char*, 8> kStatements{
    "CREATE TABLE IF NOT EXISTS T (id TEXT PRIMARY KEY, a, b REAL, c INTEGER, d BLOB)",
    "INSERT OR REPLACE INTO T (id, a, b, c) VALUES (?, ?, ?, ?)",
    "SELECT * FROM T WHERE id = ? OR a = ?",
    "SELECT id, a, b, c, d, length(a) FROM T ORDER BY id LIMIT ? OFFSET ?",
    "UPDATE T SET a = ?, d = randomblob(8) WHERE id = ?",
    "DELETE FROM T WHERE c > ?",
    "SELECT ?, ?, ?, ?, ?",
    "PRAGMA table_info(T)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static haulvane::bridge::Bridge bridge(haulvane::fuzz::runFolder() / "bridge");
  nlohmann::json request = nlohmann::json::parse(data, data + size, nullptr, false);
  if (request.is_discarded()) return 0;
  if (request.is_object()) {
    const auto query = request.find("query");
    if (query != request.end() && query->is_string()) {
      const std::size_t pick = std::hash<std::string>{}(query->get<std::string>()) % kStatements.size();
      *query = kStatements[pick];
    }
  }
  const haulvane::bridge::Reply reply = bridge.handle(request);
  if (reply.ok && !nlohmann::json::accept(reply.text)) std::abort();
  if (!reply.ok && reply.text.empty()) std::abort();
  // Each database name opens a pool; close them so a long run does not pile them up.
  (void)bridge.close(std::nullopt);
  return 0;
}
