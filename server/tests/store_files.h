// Reading and damaging store files in tests, beside the server's own code: a copy is read
// read-only (so that reading it changes nothing), and a store is damaged the way a bad disk
// would, so that every copy of it fails PRAGMA integrity_check.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

namespace haulvane::server::testing {

// The ids of the documents of `collection` in the store file `file`.
inline std::set<std::string> documentIdsIn(const std::filesystem::path& file, const std::string& collection) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM documents WHERE collection = ?", -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(statement, 1, collection.c_str(), -1, SQLITE_TRANSIENT);
  std::set<std::string> ids;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ids;
}

// Gives the account `id` the phone number `phone` in the store file `file`, as a store made
// before one number could hold only one active account of the application may hold it: the
// server refuses to make such a pair, but keeps and answers one it finds.
inline void givePhoneAsBefore(const std::filesystem::path& file, const std::string& id, const std::string& phone) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE CRM_SOFT_USER SET phoneNo = ? WHERE id = ?", -1, &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(statement, 1, phone.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, id.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Makes the store's index of documents disagree with their table.
inline void damageIndex(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA writable_schema=ON;"
                         "UPDATE sqlite_schema SET sql = 'CREATE INDEX documents_by_update_on ON documents "
                         "(collection, id, update_on)' WHERE name = 'documents_by_update_on';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

}  // namespace haulvane::server::testing
