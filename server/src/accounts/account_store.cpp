/*
 * Stores companies and their user accounts in SQLite and answers the sign-in, the company-scoped
 * reads and the administrative writes. Constant column tables drive both the SELECT text and the
 * conversion of rows to JSON, so a read returns just the columns listed there. General reads pass
 * through selectRows, while the two sign-in steps build their own conditions and are also limited
 * per client. Writes that must check before they insert run in one transaction, and passwords are
 * hashed before a connection is taken for the write. Failures travel back as Result errors, and
 * AccountStore::open prepares the tables before a store exists.
 */
#include "accounts/account_store.h"

#include <array>
#include <span>

#include "accounts/loopback.h"
#include "accounts/password.h"
#include "clock.h"
#include "ids.h"
#include "quoted.h"

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

// Runs at each open, so every statement has to tolerate what is already there. An existing table
// is left as it is: a column added here reaches older stores only if AccountStore::open adds it
// too, with the same definition. Neither the link from a user to its company nor the uniqueness of
// a phone number is declared here; insertUser checks both.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS CRM_COMPANY (
  id TEXT PRIMARY KEY,
  companyName TEXT NOT NULL,
  address1 TEXT NOT NULL DEFAULT '',
  address2 TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT '',
  pincode TEXT NOT NULL DEFAULT '',
  gstin TEXT NOT NULL DEFAULT '',
  phoneNo TEXT NOT NULL DEFAULT '',
  logoLink TEXT NOT NULL DEFAULT '',
  lastActive INTEGER NOT NULL DEFAULT 0,
  updateOn INTEGER NOT NULL DEFAULT 0,
  createOn INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS CRM_SOFT_USER (
  id TEXT PRIMARY KEY,
  companyId TEXT NOT NULL,
  appName TEXT NOT NULL,
  phoneNo TEXT NOT NULL,
  fullName TEXT NOT NULL DEFAULT '',
  userName TEXT NOT NULL DEFAULT '',
  lastActive INTEGER NOT NULL DEFAULT 0,
  updateOn INTEGER NOT NULL DEFAULT 0,
  createOn INTEGER NOT NULL DEFAULT 0,
  passwordHash TEXT NOT NULL,
  isOwner INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS CRM_SOFT_USER_by_phone ON CRM_SOFT_USER (phoneNo);
)sql";

// `sql` goes into statements as it stands, so it must be constant text and not anything a request
// supplied. `name` is what request parameters are compared with and the key in the JSON reply.
struct ColumnDefinition {
  const char* name;  // as clients name it
  const char* sql;   // in the SELECT below
  // Chooses between integer() and text() when readRow fetches the value.
  bool isNumber;
};

// What a read returns, column by column; the password hash is not among them.
constexpr std::array kUserColumns{
    ColumnDefinition{"id", "u.id", false},
    ColumnDefinition{"companyId", "u.companyId", false},
    ColumnDefinition{"appName", "u.appName", false},
    ColumnDefinition{"phoneNo", "u.phoneNo", false},
    ColumnDefinition{"fullName", "u.fullName", false},
    ColumnDefinition{"userName", "u.userName", false},
    ColumnDefinition{"companyName", "COALESCE(c.companyName, '')", false},
    ColumnDefinition{"lastActive", "u.lastActive", true},
    ColumnDefinition{"updateOn", "u.updateOn", true},
    ColumnDefinition{"createOn", "u.createOn", true},
    ColumnDefinition{"isOwner", "u.isOwner", true},
    ColumnDefinition{"active", "u.active", true},
};
// The left join keeps a user whose company row is missing; the COALESCE in kUserColumns then gives
// an empty companyName instead of null.
constexpr const char* kUserFrom = " FROM CRM_SOFT_USER u LEFT JOIN CRM_COMPANY c ON c.id = u.companyId";

// What the sign-in's look-up by phone number answers anyone: enough to choose the account
// and check its password. The page orders the accounts by their activity when it has it; the
// look-up gives them already in that order, so the times themselves stay here.
constexpr std::array kSignInColumns{
    ColumnDefinition{"id", "u.id", false},
    ColumnDefinition{"appName", "u.appName", false},
};

constexpr std::array kCompanyColumns{
    ColumnDefinition{"id", "id", false},          ColumnDefinition{"companyName", "companyName", false},
    ColumnDefinition{"address1", "address1", false}, ColumnDefinition{"address2", "address2", false},
    ColumnDefinition{"city", "city", false},      ColumnDefinition{"state", "state", false},
    ColumnDefinition{"pincode", "pincode", false}, ColumnDefinition{"gstin", "gstin", false},
    ColumnDefinition{"phoneNo", "phoneNo", false}, ColumnDefinition{"logoLink", "logoLink", false},
    ColumnDefinition{"lastActive", "lastActive", true}, ColumnDefinition{"updateOn", "updateOn", true},
    ColumnDefinition{"createOn", "createOn", true},
};
constexpr const char* kCompanyFrom = " FROM CRM_COMPANY";

// `columns` only views one of the constant arrays above, so copying a definition is cheap and the
// views stay valid. `from` begins with a space because selectList appends it directly after the
// last column.
struct TableDefinition {
  std::span<const ColumnDefinition> columns;
  const char* from;
  const char* rowOrder;  // the order rows were added
  const char* companyColumn;  // the column naming the company a row belongs to
};

constexpr TableDefinition kUsers{kUserColumns, kUserFrom, "u.rowid", "u.companyId"};
// A company row belongs to itself, so the company filter on this table compares `id` and leaves at
// most the caller's own row.
constexpr TableDefinition kCompanies{kCompanyColumns, kCompanyFrom, "rowid", "id"};
// Not offered by tableDefinition: only findByPhone reads with this shorter list.
constexpr TableDefinition kSignInUsers{kSignInColumns, kUserFrom, "u.rowid", "u.companyId"};

// Maps a table name from a request to its definition. The match is exact, and every other name
// gives nullopt, so no other table can be read by name.
std::optional<TableDefinition> tableDefinition(const std::string& table) {
  if (table == kUserTable) return kUsers;
  if (table == kCompanyTable) return kCompanies;
  return std::nullopt;
}

// The pointer leads into the constant column arrays, not into `definition`, and so outlives the
// argument. Null means the name is not a column clients may use.
const ColumnDefinition* findColumn(const TableDefinition& definition, const std::string& name) {
  for (const ColumnDefinition& column : definition.columns) {
    if (name == column.name) return &column;
  }
  return nullptr;
}

// "SELECT <the columns>[, <extra>] FROM ...".
std::string selectList(const TableDefinition& definition, const char* extra = nullptr) {
  std::string list;
  for (const ColumnDefinition& column : definition.columns) {
    // An empty list marks the first column: kSignInColumns gives "SELECT u.id, u.appName".
    list += (list.empty() ? "SELECT " : ", ") + std::string(column.sql);
  }
  // The extra column comes last, so its index equals columns.size() and the indexes readRow uses
  // do not move.
  if (extra != nullptr) list += std::string(", ") + extra;
  return list + definition.from;
}

// Relies on the statement having been built by selectList from the same definition: result column
// i is columns[i]. A column past the end of the definition, such as the password hash, is not
// copied into the record.
json readRow(const Statement& row, const TableDefinition& definition) {
  json record = json::object();
  for (std::size_t i = 0; i < definition.columns.size(); ++i) {
    const int index = static_cast<int>(i);
    // Tested before the type, so that a NULL stays null in the reply instead of turning into 0 or
    // empty text.
    if (row.isNull(index)) {
      record[definition.columns[i].name] = nullptr;
    } else if (definition.columns[i].isNumber) {
      record[definition.columns[i].name] = row.integer(index);
    } else {
      record[definition.columns[i].name] = row.text(index);
    }
  }
  return record;
}

// Binds a JSON scalar; false for values that cannot be a column value.
bool bindScalar(Statement& statement, int index, const json& value) {
  if (value.is_string()) {
    statement.bind(index, std::string_view(value.get_ref<const std::string&>()));
  } else if (value.is_boolean()) {
    // SQLite has no boolean type; true is bound as 1, which is how isOwner and active are stored.
    statement.bind(index, std::int64_t{value.get<bool>() ? 1 : 0});
  } else if (value.is_number_integer()) {
    statement.bind(index, value.get<std::int64_t>());
  } else if (value.is_number()) {
    statement.bind(index, value.get<double>());
  } else {
    return false;
  }
  return true;
}

// Rows of `definition` whose columns equal every entry of `params` and, when given, that
// belong to `companyId`.
Result<ReadReply> selectRows(ConnectionPool& pool, const TableDefinition& definition,
                             const json& params, const std::optional<std::string>& companyId) {
  // The constant condition lets each further one start with AND, and with no conditions at all the
  // statement selects every row.
  std::string sql = selectList(definition) + " WHERE 1";
  for (const auto& [name, value] : params.items()) {
    const ColumnDefinition* column = findColumn(definition, name);
    // Only the column's own `sql` text enters the statement. The name from the request serves for
    // the look-up and, shortened, for the error message.
    if (column == nullptr) return badRequest("unknown column " + quotedExcerpt(name));
    if (value.is_object() || value.is_array()) {
      return badRequest("the value of " + quotedExcerpt(name) + " must be text, a number or null");
    }
    // In SQL "= NULL" matches nothing, so null needs IS NULL, which takes no placeholder. For
    // kCompanies, {"city": null, "state": "KA"} becomes "WHERE 1 AND city IS NULL AND state = ?".
    sql += std::string(" AND ") + column->sql + (value.is_null() ? " IS NULL" : " = ?");
  }
  if (companyId) sql += std::string(" AND ") + definition.companyColumn + " = ?";
  sql += std::string(" ORDER BY ") + definition.rowOrder;

  auto connection = pool.acquire();
  if (!connection) return connection.error();
  auto select = (*connection)->prepare(sql);
  if (!select) return select.error();
  // Placeholders count from 1. This loop visits `params` in the same order as the one that wrote
  // the SQL and skips nulls, so each value meets its own placeholder; afterwards `index` is the
  // one for the company.
  int index = 1;
  for (const auto& [name, value] : params.items()) {
    if (!value.is_null()) bindScalar(*select, index++, value);
  }
  if (companyId) select->bind(index, *companyId);
  ReadReply reply;
  for (;;) {
    // Three outcomes: an error, false when the rows are finished, or true with a row ready to
    // read.
    auto row = select->step();
    if (!row) return row.error();
    if (!*row) break;
    reply.rows.push_back(readRow(*select, definition));
  }
  return reply;
}

// Account ids are 20 letters and digits; anything much longer is no account's.
constexpr std::size_t kMaxAccountIdBytes = 256;

std::string secondsText(std::chrono::steady_clock::duration wait) {
  // Rounded up, so 1200 ms reads "2"; rounding down would invite a retry that is still too early.
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count());
}

// The writes below run inside a transaction their caller holds, so what they check stays
// true until they have written.

Result<Done> insertCompany(Connection& db, const CompanyInput& company, std::int64_t now) {
  auto insert = db.prepare(
      "INSERT INTO CRM_COMPANY (id, companyName, address1, address2, city, state, pincode, "
      "gstin, phoneNo, logoLink, updateOn, createOn) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING");
  if (!insert) return insert.error();
  insert->bind(1, company.id).bind(2, company.name).bind(3, company.address1);
  insert->bind(4, company.address2).bind(5, company.city).bind(6, company.state);
  insert->bind(7, company.pincode).bind(8, company.gstin).bind(9, company.phone);
  insert->bind(10, company.logoLink).bind(11, now).bind(12, now);
  if (auto done = insert->run(); !done) return done.error();
  // ON CONFLICT DO NOTHING turns a duplicate id into a successful statement that changes no row.
  // The count tells the two apart, and the existing company keeps its data.
  if (db.changes() == 0) return Error{409, "a company with id " + quotedExcerpt(company.id) + " already exists"};
  return Done{};
}

// Checks that the company exists and the phone number is free, then inserts the user and returns
// its new id. Takes the finished hash rather than the password, so no slow hashing happens inside
// the transaction.
Result<std::string> insertUser(Connection& db, const UserInput& user, const std::string& hash,
                               std::int64_t now) {
  // The table has no foreign key, so without this look-up a user of a company that does not exist
  // would be stored.
  auto company = db.prepare("SELECT 1 FROM CRM_COMPANY WHERE id = ?");
  if (!company) return company.error();
  company->bind(1, user.companyId);
  auto found = company->step();
  if (!found) return found.error();
  if (!*found) return notFound("no company with id " + quotedExcerpt(user.companyId));

  // The sign-in finds an account by its phone number alone, whichever company it is of: a
  // second active account of the application under one number, in this company or another,
  // could never be the one chosen. Pairs made before this rule are left as they are (the
  // look-up still answers both); only a new one is refused.
  auto taken = db.prepare(
      "SELECT companyId FROM CRM_SOFT_USER WHERE appName = ? AND phoneNo = ? AND active = 1 "
      "ORDER BY companyId = ? DESC LIMIT 1");
  if (!taken) return taken.error();
  // The third value only sorts: "companyId = ?" is 1 for the user's own company and 0 for others,
  // so with DESC an account of the same company comes first and decides the wording below.
  taken->bind(1, user.appName).bind(2, user.phone).bind(3, user.companyId);
  auto clash = taken->step();
  if (!clash) return clash.error();
  if (*clash) {
    // Another company's account is not named, only that there is one.
    const std::string holder = taken->text(0) == user.companyId ? "an active account of this company"
                                                                : "an active account of another company";
    return Error{409, "the phone number " + quotedExcerpt(user.phone) + " already belongs to " + holder +
                          ", and the sign-in finds one account per number: give this user another number"};
  }

  auto insert = db.prepare(
      "INSERT INTO CRM_SOFT_USER (id, companyId, appName, phoneNo, fullName, userName, updateOn, "
      "createOn, passwordHash, isOwner) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return insert.error();
  const std::string id = newRecordId();
  // lastActive and active are left to their defaults: a new account has activity 0 and can sign in
  // at once.
  insert->bind(1, id).bind(2, user.companyId).bind(3, user.appName).bind(4, user.phone);
  insert->bind(5, user.fullName).bind(6, user.userName).bind(7, now).bind(8, now).bind(9, hash);
  insert->bind(10, std::int64_t{user.isOwner ? 1 : 0});
  if (auto done = insert->run(); !done) return done.error();
  return id;
}

// COUNT(*) without grouping yields exactly one row, also for an empty table, so only a failed step
// needs handling.
Result<std::int64_t> countCompanies(Connection& db) {
  auto count = db.prepare("SELECT COUNT(*) FROM CRM_COMPANY");
  if (!count) return count.error();
  auto row = count->step();
  if (!row) return row.error();
  return count->integer(0);
}

// Checks the input alone, without the database; nullopt means accepted. A duplicate id shows up
// only in insertCompany.
std::optional<Error> checkCompany(const CompanyInput& company) {
  if (!isValidCompanyId(company.id)) {
    return badRequest("a company id is 1 to 128 letters, digits, \"_\" or \"-\"");
  }
  if (company.name.empty()) return badRequest("the company needs a name");
  return std::nullopt;
}

// The password is tested here because later steps see only its hash, from which an empty password
// could not be told.
std::optional<Error> checkUser(const UserInput& user, const std::string& password) {
  if (user.phone.empty()) return badRequest("the user needs a phone number");
  if (user.appName.empty()) return badRequest("the user needs an application name");
  if (password.empty()) return badRequest("the password must not be empty");
  return std::nullopt;
}

}  // namespace

// Compares explicit ASCII ranges, so the answer does not depend on the locale and the bytes of a
// non-ASCII letter are refused. A length of 128 passes; 0 and 129 do not.
bool isValidCompanyId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Creates or upgrades the tables first and constructs the store only when that succeeded, so the
// other methods can count on every column being there.
Result<std::unique_ptr<AccountStore>> AccountStore::open(std::shared_ptr<ConnectionPool> pool,
                                                         ThrottlePolicy throttle, LookupPolicy lookups,
                                                         std::function<Clock::time_point()> now) {
  auto connection = pool->acquire();
  if (!connection) return connection.error();
  Connection& db = **connection;
  if (auto created = db.execute(kSchema); !created) return created.error();
  // Stores made before accounts had an owner and could be deactivated gain the two columns;
  // checked and added in one transaction, so two processes opening the store cannot both add.
  auto migrated = db.transaction<Done>([&]() -> Result<Done> {
    // Each entry is a complete column definition whose text up to the first space is the name to
    // look for, here "isOwner" and "active". SQLite needs a non-null default to add a NOT NULL
    // column to a table with rows; existing users become active non-owners.
    for (const char* column : {"isOwner INTEGER NOT NULL DEFAULT 0", "active INTEGER NOT NULL DEFAULT 1"}) {
      const std::string name = std::string(column).substr(0, std::string(column).find(' '));
      auto present = db.prepare("SELECT 1 FROM pragma_table_info('CRM_SOFT_USER') WHERE name = ?");
      if (!present) return present.error();
      present->bind(1, name);
      auto found = present->step();
      if (!found) return found.error();
      // In a store kSchema has just created, both columns are present and nothing is added.
      if (*found) continue;
      if (auto added = db.execute(std::string("ALTER TABLE CRM_SOFT_USER ADD COLUMN ") + column); !added) {
        return added.error();
      }
    }
    return Done{};
  });
  if (!migrated) return migrated.error();
  return std::unique_ptr<AccountStore>(new AccountStore(std::move(pool), throttle, lookups, now));
}

// First step of the sign-in: lists the active accounts of this application under a phone number,
// the most recently active first. No match is an empty list, not an error.
Result<ReadReply> AccountStore::findByPhone(const json& phoneNo, const std::string& client) {
  if (!phoneNo.is_string() && !phoneNo.is_number_integer()) {
    return badRequest("\"phoneNo\" must be text");
  }
  // Only clients of the network are counted: the computer the server runs on is trusted as
  // for the set-up.
  if (!isLoopbackClient(client)) {
    // admit() answers with the time still to wait, zero meaning the look-up may go ahead. Asking
    // before a connection is acquired keeps refused clients off the database.
    if (const auto wait = lookups_.admit(client); wait > LookupLimit::Clock::duration::zero()) {
      return Error{429, "too many look-ups of phone numbers; try again in " + secondsText(wait) + " seconds"};
    }
  }
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  // Deactivated accounts cannot sign in; one of them must not be chosen over an active one.
  auto select = (*connection)->prepare(selectList(kSignInUsers) +
                                       " WHERE u.phoneNo = ? AND u.appName = ? AND u.active = 1"
                                       " ORDER BY u.lastActive DESC, u.rowid");
  if (!select) return select.error();
  // The result needs no check, since the type test above leaves only text or an integer. SQLite
  // compares an integer with the TEXT column as text, so 9000000001 finds '9000000001'.
  bindScalar(*select, 1, phoneNo);
  select->bind(2, std::string_view(kAppName));
  ReadReply reply;
  for (;;) {
    auto row = select->step();
    if (!row) return row.error();
    if (!*row) break;
    reply.rows.push_back(readRow(*select, kSignInUsers));
  }
  return reply;
}

// Second step of the sign-in. A match returns the account without its hash; an unknown id, a
// deactivated account and a wrong password all return an empty optional, so the caller cannot tell
// them apart. Errors are kept for refused requests and database failures.
Result<std::optional<json>> AccountStore::checkPassword(const std::string& id,
                                                        const std::string& password,
                                                        const std::string& client) {
  if (id.size() > kMaxAccountIdBytes) return badRequest("\"id\" is too long");
  // Held until the function returns, so it spans the slow hash. It is taken before
  // throttle_.admit, so a check refused for running in parallel does not count as an attempt.
  const auto slot = checks_.take(client);
  if (!slot) return Error{429, "another password check of this client is still running"};
  // Counted before the hash runs, so that checks sent together cannot outrun the lock.
  if (const auto wait = throttle_.admit(client, id); wait > FailureThrottle::Clock::duration::zero()) {
    return Error{429, "too many wrong passwords; try again in " + secondsText(wait) + " seconds"};
  }

  std::optional<json> account;
  std::string hash;
  {
    // The inner block ends the connection's use before the password is verified; account and hash
    // are copied out, so the slow part does not keep a connection from other requests.
    auto connection = pool_->acquire();
    if (!connection) return connection.error();
    // A deactivated account answers as an unknown one.
    auto select = (*connection)->prepare(selectList(kUsers, "u.passwordHash") +
                                         " WHERE u.id = ? AND u.appName = ? AND u.active = 1");
    if (!select) return select.error();
    select->bind(1, id).bind(2, std::string_view(kAppName));
    auto row = select->step();
    if (!row) return row.error();
    if (*row) {
      account = readRow(*select, kUsers);
      // The hash was added as the extra column: kUserColumns fills indexes 0 to 11, so it is read
      // at 12.
      hash = select->text(static_cast<int>(kUsers.columns.size()));
    }
  }
  if (!account) {
    // An unknown account answers no faster than a wrong password.
    spendVerificationTime(password);
    return std::optional<json>();
  }
  if (!passwordMatches(hash, password)) return std::optional<json>();
  // Reached only after a match; a wrong password returns earlier and leaves the attempt counted.
  throttle_.succeeded(client, id);
  return account;
}

// Reads a table on behalf of one company. `companyId` is added to the conditions in `params` and
// does not replace them, so a request that names another company matches no rows.
Result<ReadReply> AccountStore::readCompanyRows(const std::string& table, const json& params,
                                                const std::string& companyId) {
  const auto definition = tableDefinition(table);
  if (!definition) return badRequest("unknown table " + quotedExcerpt(table));
  if (!params.is_object()) return badRequest("\"params\" must be an object");
  // selectRows would refuse this as an unknown column anyway; the earlier test gives a clearer
  // message.
  if (params.contains("password")) return badRequest("rows are never searched by password");
  return selectRows(*pool_, *definition, params, companyId);
}

// Records activity on one user or company row and returns how many rows changed, 0 when the id is
// unknown. The request chooses which of the two time columns to set; the numbers it sends are
// checked for type and then dropped in favour of the server's clock.
Result<std::int64_t> AccountStore::stampActivity(const std::string& table, const json& columns,
                                                 const json& params) {
  if (table != kUserTable && table != kCompanyTable) {
    return forbidden("only the activity stamp of CRM_SOFT_USER and CRM_COMPANY may be updated");
  }
  // An empty object has to be refused, as it would leave the SET clause without a column.
  if (!columns.is_object() || columns.empty()) {
    return forbidden("\"columns\" must name lastActive and/or updateOn");
  }
  for (const auto& [name, value] : columns.items()) {
    if (name != "lastActive" && name != "updateOn") {
      return forbidden("column " + quotedExcerpt(name) + " may not be updated");
    }
    if (!value.is_number()) return forbidden(quotedExcerpt(name) + " must be a number");
  }
  if (!params.is_object() || params.size() != 1 || !params.contains("id") ||
      !params["id"].is_string()) {
    return forbidden("an update must name exactly one row by \"id\"");
  }

  std::string sql = std::string("UPDATE ") + (table == kUserTable ? kUserTable : kCompanyTable) + " SET ";
  // The names can go into the SQL because the loop above let only lastActive and updateOn through.
  // The numbered placeholder is shared, so one bind serves both: "SET lastActive = ?1, updateOn =
  // ?1 WHERE id = ?2".
  bool first = true;
  for (const auto& [name, value] : columns.items()) {
    sql += (first ? "" : ", ") + name + " = ?1";
    first = false;
  }
  sql += " WHERE id = ?2";
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  auto update = (*connection)->prepare(sql);
  if (!update) return update.error();
  // Both columns get the same time: the moment the server took the stamp.
  update->bind(1, nowMillis());
  update->bind(2, std::string_view(params["id"].get_ref<const std::string&>()));
  if (auto done = update->run(); !done) return done.error();
  return (*connection)->changes();
}

Result<Done> AccountStore::addCompany(const CompanyInput& company) {
  if (auto refused = checkCompany(company)) return *refused;
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  Connection& db = **connection;
  return db.transaction<Done>([&] { return insertCompany(db, company, nowMillis()); });
}

Result<std::string> AccountStore::addUser(const UserInput& user, const std::string& password) {
  if (auto refused = checkUser(user, password)) return *refused;
  // The hash takes a while; it is made before the write lock is taken, not while holding it.
  auto hash = hashPassword(password);
  if (!hash) return hash.error();
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  Connection& db = **connection;
  // The look-up of the phone number and the insert must share this transaction; otherwise two
  // requests with the same number could both find it free.
  return db.transaction<std::string>([&] { return insertUser(db, user, *hash, nowMillis()); });
}

// Replaces the hash whether the account is active or not. A single UPDATE needs no transaction of
// its own, and whether the id exists is learnt only from its row count, after the hash has been
// made.
Result<Done> AccountStore::setPassword(const std::string& userId, const std::string& password) {
  if (password.empty()) return badRequest("the password must not be empty");
  auto hash = hashPassword(password);
  if (!hash) return hash.error();
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  auto update = (*connection)->prepare(
      "UPDATE CRM_SOFT_USER SET passwordHash = ?, updateOn = ? WHERE id = ?");
  if (!update) return update.error();
  update->bind(1, *hash).bind(2, nowMillis()).bind(3, userId);
  if (auto done = update->run(); !done) return done.error();
  if ((*connection)->changes() == 0) return notFound("no user with id " + quotedExcerpt(userId));
  return Done{};
}

// Covers the users of every company and application, deactivated ones included, in the order they
// were added.
Result<std::vector<json>> AccountStore::listUsers() {
  auto all = selectRows(*pool_, kUsers, json::object(), std::nullopt);
  if (!all) return all.error();
  return std::move(all->rows);
}

// True for a deactivated account as well, since only the id is compared.
Result<bool> AccountStore::userExists(const std::string& userId) {
  auto found = selectRows(*pool_, kUsers, json{{"id", userId}}, std::nullopt);
  if (!found) return found.error();
  return !found->rows.empty();
}

Result<std::int64_t> AccountStore::companyCount() {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  return countCompanies(**connection);
}

// Creates the first company together with its owner and returns the owner's id. `owner` is taken
// by value because its company and owner flag are overwritten here, whatever the caller had put in
// them.
Result<std::string> AccountStore::setUpFirstCompany(const CompanyInput& company, UserInput owner,
                                                     const std::string& password) {
  owner.companyId = company.id;
  owner.isOwner = true;
  if (auto refused = checkCompany(company)) return *refused;
  if (auto refused = checkUser(owner, password)) return *refused;
  const Error closed = forbidden("set-up is closed: this server already holds a company");
  // A set-up sent once a company exists is refused before it spends a hash.
  auto companies = companyCount();
  if (!companies) return companies.error();
  if (*companies > 0) return closed;
  auto hash = hashPassword(password);
  if (!hash) return hash.error();

  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  Connection& db = **connection;
  // The check for an existing company, the company and its owner in one write transaction:
  // of set-ups sent together, to this server or to another one on the same data folder, one
  // makes the company and every other one finds it there. A failure leaves neither behind.
  return db.transaction<std::string>([&]() -> Result<std::string> {
    // Counts on the transaction's own connection; companyCount() would acquire another one and
    // look from outside the transaction.
    auto count = countCompanies(db);
    if (!count) return count.error();
    if (*count > 0) return closed;
    const std::int64_t now = nowMillis();
    if (auto added = insertCompany(db, company, now); !added) return added.error();
    // Finds the company inserted just above, because a connection sees its own uncommitted rows.
    // An error here undoes that company too.
    return insertUser(db, owner, *hash, now);
  });
}

Result<bool> AccountStore::isActiveOwner(const std::string& userId, const std::string& companyId) {
  // All four conditions must hold for the same row, so an unknown user, a deactivated owner and an
  // owner of another company all give false. The flags are compared as the stored integers 0 and
  // 1.
  auto found = selectRows(*pool_, kUsers, json{{"id", userId}, {"isOwner", 1}, {"active", 1}}, companyId);
  if (!found) return found.error();
  return !found->rows.empty();
}

// Includes deactivated accounts, so that they can still be listed and activated again, but leaves
// out those of other applications.
Result<std::vector<json>> AccountStore::companyUsers(const std::string& companyId) {
  auto found = selectRows(*pool_, kUsers, json{{"appName", kAppName}}, companyId);
  if (!found) return found.error();
  return std::move(found->rows);
}

Result<Done> AccountStore::setActive(const std::string& userId, bool active) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  auto update = (*connection)->prepare("UPDATE CRM_SOFT_USER SET active = ?, updateOn = ? WHERE id = ?");
  if (!update) return update.error();
  update->bind(1, std::int64_t{active ? 1 : 0}).bind(2, nowMillis()).bind(3, userId);
  if (auto done = update->run(); !done) return done.error();
  // SQLite counts the rows an UPDATE matches even if their values stay the same, so repeating a
  // call succeeds and zero means the id is unknown.
  if ((*connection)->changes() == 0) return notFound("no user with id " + quotedExcerpt(userId));
  return Done{};
}

}  // namespace haulvane::server::accounts
