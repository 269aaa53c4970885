// Starting the server on the computer it is installed on: when the configured server is on
// the loopback address and nothing answers there, the application asks systemd to start the
// user unit that the package installs. Anything else (another computer's server, a running
// one, a computer without the unit) is left alone.
#pragma once

#include <string>

namespace haulvane::host {

inline constexpr const char* kServerUnit = "haulvane-server.service";

// "http://127.0.0.1:47110" or "127.0.0.1:47110"; whether the host is 127.0.0.0/8, ::1 or
// localhost, and its port (0 when there is none).
struct ServerAddress {
  std::string host;
  int port = 0;
  bool loopback = false;
};
ServerAddress parseServerAddress(const std::string& address);

// Whether something accepts a TCP connection at host:port within a short time.
bool somethingAnswers(const std::string& host, int port);

// The server this user's application talks to: the saved choice (server.json) when it is
// usable, else `builtIn`.
std::string serverInUse(const std::string& builtIn);

// Starts the unit (`systemctl --user start`, without a shell, not waited for) when the
// address is loopback and nothing answers; true when it asked systemd.
bool startLocalServerIfNeeded(const std::string& address);

}  // namespace haulvane::host
