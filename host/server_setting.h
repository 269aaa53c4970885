// What a user may enter as the server of this PC, and what it means: an office code (the
// office server's address and its certificate's fingerprint, served over TLS), an https://
// address whose certificate the system trusts, or an http:// address of a server on this very
// computer. Plain HTTP to another computer is refused: passwords and records would cross the
// office network in clear text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "haulvane/office_code.h"

namespace haulvane::host {

struct ServerSetting {
  std::string entry;  // the canonical text, as saved: the office code or the address
  std::string host;   // a host name or an IP address (IPv6 without brackets)
  std::uint16_t port = 0;
  bool tls = false;
  // For an office code: the SHA-256 of the only certificate to accept from host:port.
  std::optional<office_code::Fingerprint> fingerprint;

  // scheme://host:port, the base of every request the document sends to the server.
  std::string baseUrl() const;
};

struct ParsedServerEntry {
  std::optional<ServerSetting> setting;
  std::string message;  // why the entry was not accepted, for the person who typed it
};

// Reads what was typed (leading and trailing blanks ignored). An empty entry is not a setting
// (the caller treats it as "the built-in server").
ParsedServerEntry parseServerEntry(std::string_view text);

// Whether only this computer can reach `host`: 127.0.0.0/8, ::1 or "localhost".
bool isLoopbackHost(std::string_view host);

}  // namespace haulvane::host
