// Running one request's statement text on a connection. A text may hold several statements;
// they run in order, taking the values in order (as many as each has parameters).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

namespace haulvane::bridge {

class Connection;

// JSON text [rowsAffected, lastInsertId]. Rows affected counts only the rows inserted,
// matched for change or deleted by the statements of this text (0 for any other statement).
Result<std::string> runExecute(Connection& connection, std::string_view sql,
                               const nlohmann::json& values);

// JSON text of the array of row objects, [] when there are none.
Result<std::string> runSelect(Connection& connection, std::string_view sql,
                              const nlohmann::json& values);

// runSelect's text, when the select can be answered without waiting: `sql` is one query
// (SELECT, WITH or VALUES) that changes nothing, no other connection holds a lock it needs,
// and it finishes before `deadline`. Nothing otherwise, or when it fails: it has then changed
// nothing, and runSelect gives the answer (a failure with its exact text).
std::optional<std::string> runSelectWithoutWaiting(Connection& connection, std::string_view sql,
                                                   const nlohmann::json& values,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace haulvane::bridge
