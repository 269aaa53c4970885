/*
 * Carries JSON values into the parameters of a prepared SQLite statement, picking the SQLite type
 * from each value's JSON type. The values and the statement belong to the caller, and strings are
 * lent rather than copied, so the values must outlive the statement's run.
 */
#include "binding.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <string>

#include "connection.h"

namespace haulvane::bridge {
namespace {

// The length is passed along, so SQLite does not look for a terminator; `lifetime` tells it
// whether to borrow the bytes or copy them.
int bindText(sqlite3_stmt* statement, int index, const std::string& text,
             void (*lifetime)(void*)) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), lifetime, SQLITE_UTF8);
}

int bindOne(sqlite3_stmt* statement, int index, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  // Strings and binaries stay valid until the statement is reset and its bindings cleared,
  // so they are bound without a copy.
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return sqlite3_bind_null(statement, index);
    case Type::string:
      return bindText(statement, index, value.get_ref<const std::string&>(), SQLITE_STATIC);
    case Type::number_integer:
      return sqlite3_bind_double(statement, index,
                                 static_cast<double>(value.get<nlohmann::json::number_integer_t>()));
    case Type::number_unsigned:
      return sqlite3_bind_double(statement, index,
                                 static_cast<double>(value.get<nlohmann::json::number_unsigned_t>()));
    case Type::number_float:
      return sqlite3_bind_double(statement, index, value.get<double>());
    case Type::boolean:
      return sqlite3_bind_text(statement, index, value.get<bool>() ? "true" : "false", -1,
                               SQLITE_STATIC);
    case Type::array:
    case Type::object: {
      // With `replace`, invalid UTF-8 becomes the replacement character; the default handler would
      // throw.
      const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // `text` dies with this block, so SQLite has to take its own copy.
      return bindText(statement, index, text, SQLITE_TRANSIENT);
    }
    case Type::binary: {
      // Not reachable from JSON text; a program that builds one means bytes.
      const auto& bytes = value.get_binary();
      return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    }
  }
  return sqlite3_bind_null(statement, index);
}

}  // namespace

Result<Done> bindValues(sqlite3_stmt* statement, const nlohmann::json& values, std::size_t first,
                        std::size_t count) {
  // The caller makes sure that `first + count` stays within the array, since indexing a const
  // array does not check.
  for (std::size_t i = 0; i < count; ++i) {
    // Parameters count from 1: with `first` 2 and `count` 3, values[2] goes to parameter 1 and
    // values[4] to parameter 3.
    const int index = static_cast<int>(i + 1);
    if (bindOne(statement, index, values[first + i]) != SQLITE_OK) {
      return databaseError(sqlite3_db_handle(statement));
    }
  }
  return Done{};
}

}  // namespace haulvane::bridge
