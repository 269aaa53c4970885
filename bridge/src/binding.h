// Binding request values to statement parameters by their JSON type.
#pragma once

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

struct sqlite3_stmt;

namespace haulvane::bridge {

// Binds values[first], values[first+1], ... to parameters 1, 2, ... of `statement`, `count`
// values in all. Every number is bound as a double (the document's numbers are doubles, and
// the column's affinity decides how it is stored); true and false as the texts "true" and
// "false"; arrays and objects as their JSON text. A value past the statement's last
// parameter fails with SQLite's own range error.
Result<Done> bindValues(sqlite3_stmt* statement, const nlohmann::json& values, std::size_t first,
                        std::size_t count);

}  // namespace haulvane::bridge
