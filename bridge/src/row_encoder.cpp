/*
 * Encodes the rows of a SQLite statement as JSON objects. The constructor works out once the
 * escaped key texts and the column each key reads, so appendRow has only to paste keys and format
 * values. The encoder borrows the statement, which must outlive it and stand on a row when
 * appendRow is called.
 */
#include "row_encoder.h"

#include <sqlite3.h>

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "json_text.h"

namespace haulvane::bridge {
namespace {

void appendBlob(std::string& out, const unsigned char* bytes, int size) {
  out.push_back('[');
  for (int i = 0; i < size; ++i) {
    if (i != 0) out.push_back(',');
    const unsigned value = bytes[i];
    // Digits are written without leading zeros: 205 gives 2, then 205 / 10 % 10 = 0, then 5, while
    // 7 gives just 7.
    if (value >= 100) out.push_back(static_cast<char>('0' + value / 100));
    if (value >= 10) out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
  }
  out.push_back(']');
}

}  // namespace

RowEncoder::RowEncoder(sqlite3_stmt* statement) : statement_(statement) {
  const int columns = sqlite3_column_count(statement);
  // These views point at SQLite's own name strings and serve only inside the constructor; keyText_
  // keeps copies.
  std::vector<std::string_view> keyNames;
  std::unordered_map<std::string_view, std::size_t> keyIndex;
  const bool manyColumns = columns > 16;  // below that a linear scan is cheaper than hashing
  for (int column = 0; column < columns; ++column) {
    const char* rawName = sqlite3_column_name(statement, column);
    const std::string_view name = rawName != nullptr ? rawName : "";
    std::size_t found = keyNames.size();
    if (manyColumns) {
      if (const auto it = keyIndex.find(name); it != keyIndex.end()) found = it->second;
    } else {
      for (std::size_t k = 0; k < keyNames.size(); ++k) {
        if (keyNames[k] == name) {
          found = k;
          break;
        }
      }
    }
    if (found < keyNames.size()) {
      // For columns a, b, a the third finds key 0, so sourceColumn_ goes from {0, 1} to {2, 1} and
      // no key is added.
      sourceColumn_[found] = column;
      continue;
    }
    if (manyColumns) keyIndex.emplace(name, keyNames.size());
    keyNames.push_back(name);
    sourceColumn_.push_back(column);
    std::string key = keyText_.empty() ? "" : ",";
    json_text::appendString(key, name);
    key.push_back(':');
    keyText_.push_back(std::move(key));
  }
}

void RowEncoder::appendRow(std::string& out) const {
  out.push_back('{');
  for (std::size_t k = 0; k < sourceColumn_.size(); ++k) {
    out.append(keyText_[k]);
    const int column = sourceColumn_[k];
    switch (sqlite3_column_type(statement_, column)) {
      case SQLITE_INTEGER:
        json_text::appendInteger(out, sqlite3_column_int64(statement_, column));
        break;
      case SQLITE_FLOAT:
        json_text::appendReal(out, sqlite3_column_double(statement_, column));
        break;
      case SQLITE_TEXT: {
        // The text is fetched before its size, since fetching may convert it to UTF-8 and change
        // the byte count.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        const int size = sqlite3_column_bytes(statement_, column);
        json_text::appendString(out, std::string_view(text != nullptr ? text : "",
                                                      static_cast<std::size_t>(size)));
        break;
      }
      case SQLITE_BLOB: {
        // An empty blob comes as a null pointer with size 0, so nothing is read and the result is
        // [].
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
        appendBlob(out, bytes, sqlite3_column_bytes(statement_, column));
        break;
      }
      default:
        out.append("null");
    }
  }
  out.push_back('}');
}

}  // namespace haulvane::bridge
