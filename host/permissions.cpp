/*
 * Turns the name a request carries into an Operation by way of one table, and a database Operation
 * into the command word the bridge takes. A name missing from the table comes back as nullopt,
 * which the caller must treat as a refusal.
 */
#include "permissions.h"

#include <array>
#include <utility>

namespace haulvane::host {
namespace {

// Keep the size equal to the number of entries. A larger one would add entries with an empty name
// and the value AppName, and a request without an "op" looks up exactly that name.
constexpr std::array<std::pair<std::string_view, Operation>, 18> kPermitted{{
    {"app.name", Operation::AppName},
    {"app.version", Operation::AppVersion},
    {"window.center", Operation::WindowCenter},
    {"window.maximize", Operation::WindowMaximize},
    {"window.unmaximize", Operation::WindowUnmaximize},
    {"window.minimize", Operation::WindowMinimize},
    {"window.close", Operation::WindowClose},
    {"window.isMaximized", Operation::WindowIsMaximized},
    {"window.startDragging", Operation::WindowStartDragging},
    {"window.toggleMaximize", Operation::WindowToggleMaximize},
    {"db.load", Operation::DbLoad},
    {"db.execute", Operation::DbExecute},
    {"db.select", Operation::DbSelect},
    {"db.close", Operation::DbClose},
    {"file.save", Operation::FileSave},
    {"server.get", Operation::ServerGet},
    {"server.test", Operation::ServerTest},
    {"server.save", Operation::ServerSave},
}};

}  // namespace

// Compares whole names, case included: "db.Load" or "db.load " finds nothing.
std::optional<Operation> permittedOperation(std::string_view op) {
  for (const auto& [name, operation] : kPermitted) {
    if (name == op) return operation;
  }
  return std::nullopt;
}

// runOnBridge's caller dereferences the result unchecked, so a new database operation routed there
// needs its case here too.
std::optional<std::string_view> bridgeCommand(Operation operation) {
  switch (operation) {
    case Operation::DbLoad: return "load";
    case Operation::DbExecute: return "execute";
    case Operation::DbSelect: return "select";
    case Operation::DbClose: return "close";
    default: return std::nullopt;
  }
}

}  // namespace haulvane::host
