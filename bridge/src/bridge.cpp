/*
 * Answers requests by passing them to a DatabaseRegistry and turning its results into replies. A
 * JSON request enters through handle, which checks its fields and calls load, execute, select or
 * close; a program can also call these directly. Both ways meet in valuesOf, so the values are
 * checked the same for each. Failures come back as replies, except in selectWithoutWaiting, which
 * answers nothing and leaves the caller to use select.
 */
#include "haulvane/bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "haulvane/json_nesting.h"
#include "registry.h"

namespace haulvane::bridge {
namespace {

Reply toReply(Result<std::string> result) {
  if (result) return Reply::success(std::move(result.value()));
  return Reply::failure(result.takeError().message);
}

// One array shared by all calls, which lives until the program ends, so a pointer or reference to
// it can be handed out freely.
const nlohmann::json& emptyArray() {
  static const nlohmann::json empty = nlohmann::json::array();
  return empty;
}

constexpr const char* kValuesNotArray = "invalid request: \"values\" must be an array";

// A missing (null) `values` is no values; anything but an array is refused, and so is an array
// nested too deeply to bind (its elements are bound as their JSON text, written recursively).
Result<const nlohmann::json*> valuesOf(const nlohmann::json& values) {
  // The result points at the caller's own array or at the shared empty one; nothing is copied, so
  // the caller's values must stay alive while it is used.
  if (values.is_null()) return &emptyArray();
  if (!values.is_array()) return Error{kValuesNotArray};
  if (nestsDeeperThan(values)) return Error{kNestedTooDeeply};
  return &values;
}

PoolSettings poolSettingsOf(const BridgeOptions& options) {
  PoolSettings settings;
  // A pool opens its first connection before any limit is looked at, so a setting of 0 is raised
  // to 1.
  settings.maxConnections = std::max<std::size_t>(1, options.maxConnections);
  settings.acquireTimeout = options.acquireTimeout;
  settings.connection.busyTimeout = options.busyTimeout;
  settings.connection.statementCacheCapacity = options.statementCacheCapacity;
  return settings;
}

// Relative folders are made absolute once, so a database path never starts with "file:"
// (which some SQLite builds would read as a URI) and does not move with the working folder.
std::filesystem::path absoluteFolder(std::filesystem::path folder) {
  // The overload taking an error code does not throw for a failed lookup; the folder is then kept
  // as it was given.
  std::error_code error;
  auto absolute = std::filesystem::absolute(folder, error);
  return error ? folder : absolute;
}

}  // namespace

struct Bridge::Impl {
  Impl(std::filesystem::path folder, const BridgeOptions& options)
      : dataDir(absoluteFolder(std::move(folder))), registry(dataDir, poolSettingsOf(options)) {}
  // Must stay declared before `registry`: members are built in this order, and the registry is
  // built from the finished absolute path.
  std::filesystem::path dataDir;
  DatabaseRegistry registry;
};

Bridge::Bridge(std::filesystem::path dataDir) : Bridge(std::move(dataDir), BridgeOptions{}) {}

Bridge::Bridge(std::filesystem::path dataDir, BridgeOptions options)
    : impl_(std::make_unique<Impl>(std::move(dataDir), options)) {}

Bridge::~Bridge() { closeAll(); }

const std::filesystem::path& Bridge::dataDir() const { return impl_->dataDir; }

Reply Bridge::load(std::string_view db) { return toReply(impl_->registry.load(db)); }

Reply Bridge::execute(std::string_view db, std::string_view query, const nlohmann::json& values) {
  auto bound = valuesOf(values);
  if (!bound) return Reply::failure(bound.takeError().message);
  // The first star opens the Result, the second follows the pointer inside it.
  return toReply(impl_->registry.execute(db, query, **bound));
}

Reply Bridge::select(std::string_view db, std::string_view query, const nlohmann::json& values) {
  auto bound = valuesOf(values);
  if (!bound) return Reply::failure(bound.takeError().message);
  return toReply(impl_->registry.select(db, query, **bound));
}

std::optional<Reply> Bridge::selectWithoutWaiting(std::string_view db, std::string_view query,
                                                  const nlohmann::json& values, std::chrono::microseconds budget) {
  // Taken before the values are checked, so the time spent on that check counts against the budget
  // too.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  try {
    auto bound = valuesOf(values);
    // Bad values give no answer here; select makes the same check and returns the message.
    if (!bound) return std::nullopt;
    auto result = impl_->registry.selectWithoutWaiting(db, query, **bound, deadline);
    if (!result) return std::nullopt;
    return toReply(std::move(*result));
  } catch (...) {
    return std::nullopt;  // select reports it
  }
}

Reply Bridge::close(std::optional<std::string_view> db) {
  return toReply(impl_->registry.close(db));
}

void Bridge::closeAll() { (void)impl_->registry.close(std::nullopt); }

Reply Bridge::handle(const nlohmann::json& request) {
  try {
    if (!request.is_object()) return Reply::failure("invalid request: expected a JSON object");
    // Gives null both for a missing field and for a JSON null, so {"db": null} is treated just
    // like a request without "db".
    const auto field = [&](const char* name) -> const nlohmann::json* {
      const auto found = request.find(name);
      return found == request.end() || found->is_null() ? nullptr : &*found;
    };
    const auto* cmd = field("cmd");
    if (cmd == nullptr || !cmd->is_string()) {
      return Reply::failure("invalid request: \"cmd\" must be a string");
    }
    const auto& command = cmd->get_ref<const std::string&>();
    const auto* db = field("db");
    if (db != nullptr && !db->is_string()) {
      return Reply::failure("invalid request: \"db\" must be a string");
    }
    // Handled before "db" is required, because close is the one command that may leave it out; it
    // then passes no name, as closeAll does.
    if (command == "close") {
      if (db == nullptr) return close(std::nullopt);
      return close(db->get_ref<const std::string&>());
    }
    // Checked ahead of "db", so an unknown command is reported as such even when the name is
    // missing as well.
    if (command != "load" && command != "execute" && command != "select") {
      return Reply::failure("invalid request: unknown command \"" + command + "\"");
    }
    if (db == nullptr) return Reply::failure("invalid request: \"db\" must be a string");
    const auto& name = db->get_ref<const std::string&>();
    if (command == "load") return load(name);

    const auto* query = field("query");
    if (query == nullptr || !query->is_string()) {
      return Reply::failure("invalid request: \"query\" must be a string");
    }
    const auto* values = field("values");
    // Binds to the request's own field or to the shared empty array, both of which outlive the
    // call below.
    const nlohmann::json& bound = values != nullptr ? *values : emptyArray();
    if (command == "execute") return execute(name, query->get_ref<const std::string&>(), bound);
    return select(name, query->get_ref<const std::string&>(), bound);
  } catch (const std::exception& error) {
    return Reply::failure(std::string("internal error: ") + error.what());
  } catch (...) {
    return Reply::failure("internal error");
  }
}

}  // namespace haulvane::bridge
