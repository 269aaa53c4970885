// The operations the main window's document may ask of the host. Anything else is refused.
#pragma once

#include <optional>
#include <string_view>

namespace haulvane::host {

enum class Operation {
  // read-only queries of the shell
  AppName,
  AppVersion,
  // window operations used by the frame
  WindowCenter,
  WindowMaximize,
  WindowUnmaximize,
  WindowMinimize,
  WindowClose,
  WindowIsMaximized,
  WindowStartDragging,
  WindowToggleMaximize,
  // database bridge
  DbLoad,
  DbExecute,
  DbSelect,
  DbClose,
  // a text saved to a file the user picks in the save dialog
  FileSave,
  // the server this PC talks to
  ServerGet,
  ServerTest,
  ServerSave,
};

// The operation a request names, or nothing when it is outside the permission set.
std::optional<Operation> permittedOperation(std::string_view op);

// The bridge command ("load", "execute", ...) of a database operation, or nothing.
std::optional<std::string_view> bridgeCommand(Operation operation);

}  // namespace haulvane::host
