// Turning result rows into JSON text: one object per row, keyed by result column name.
#pragma once

#include <string>
#include <vector>

struct sqlite3_stmt;

namespace haulvane::bridge {

class RowEncoder {
 public:
  // Reads the result column names of `statement`. When two columns share a name, the key
  // keeps the place of the first and takes the value of the last.
  explicit RowEncoder(sqlite3_stmt* statement);

  // Appends the current row of `statement` as a JSON object: NULL as null, INTEGER as an
  // integer, REAL as a number, TEXT as a string and BLOB as an array of byte values.
  void appendRow(std::string& out) const;

 private:
  sqlite3_stmt* statement_;
  std::vector<int> sourceColumn_;      // per key, the column whose value it carries
  std::vector<std::string> keyText_;  // per key, `"name":` with its leading comma if any
};

}  // namespace haulvane::bridge
