// The application's per-user settings on this PC, kept in the user's configuration folder
// ($XDG_CONFIG_HOME/haulvane, by default ~/.config/haulvane). Today one setting lives there:
// the server this user's application talks to (server.json). The file is written by the host
// only, atomically and readable by its owner only; a file that cannot be read is ignored, so
// the compiled-in default applies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace haulvane::host {

// $XDG_CONFIG_HOME/haulvane, or ~/.config/haulvane when XDG_CONFIG_HOME is unset or empty.
std::filesystem::path userConfigDir();

// userConfigDir() / "server.json".
std::filesystem::path serverChoiceFile();

struct StoredServerChoice {
  // The saved entry (an office code or a server address), or nothing: the built-in default.
  std::optional<std::string> server;
  // Why an existing file was ignored; empty when it was read or there is none.
  std::string problem;
};

// The choice in `file`: {"server": "<entry>"}. A missing file is no choice; a file that is not
// such a JSON object (or is unreasonably large) is no choice with a problem.
StoredServerChoice readServerChoice(const std::filesystem::path& file);

// Replaces `file` with {"server": entry} (mode 0600, its folder made 0700 when missing), or
// removes it when `entry` is nothing. The new content appears whole or not at all: it is
// written to a temporary file beside it, flushed to disk and renamed over the old one.
// Returns an error message, or an empty string when done.
std::string writeServerChoice(const std::filesystem::path& file, const std::optional<std::string>& entry);

}  // namespace haulvane::host
