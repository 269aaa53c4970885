// Running one request's statement text on a connection. A text may hold several statements;
// they run in order, taking the values in order (as many as each has parameters).
#pragma once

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

}  // namespace haulvane::bridge
