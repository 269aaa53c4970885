/*
 * Decides whether the local server unit has to be started, and asks systemd to do it. An address
 * is split into host and port, checked for loopback, then probed with a TCP connection; only a
 * loopback address with a port and no answer leads to a spawn. The probe blocks its caller, and
 * nothing here waits for the unit to come up. The address to use comes from the saved choice, with
 * the built-in one as fallback.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>

#include "server_setting.h"
#include "user_config.h"

namespace haulvane::host {
namespace {

// Applies to each resolved address in turn, so a name with two silent addresses can take 600 ms,
// besides the time for name resolution.
constexpr int kConnectMillis = 300;

bool isLoopbackHost(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return host == "localhost";
}

}  // namespace

ServerAddress parseServerAddress(const std::string& address) {
  std::string rest = address;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  ServerAddress parsed;
  std::string portText;
  // Brackets keep an IPv6 host's own colons apart from the port's: "[::1]:47110" gives host "::1"
  // and port 47110. Without a closing bracket the result stays empty, with port 0 and not
  // loopback.
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string::npos) return parsed;
    parsed.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') portText = rest.substr(close + 2);
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    parsed.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  } else {
    parsed.host = rest;
  }
  // Digits only and at most five of them, so std::stoi can neither throw nor overflow. "70000"
  // gets this far but fails the range check, leaving port 0.
  if (!portText.empty() && portText.size() <= 5 &&
      portText.find_first_not_of("0123456789") == std::string::npos) {
    const int port = std::stoi(portText);
    if (port > 0 && port <= 65535) parsed.port = port;
  }
  parsed.loopback = isLoopbackHost(parsed.host);
  return parsed;
}

bool somethingAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  for (addrinfo* entry = found; entry != nullptr && !answered; entry = entry->ai_next) {
    const int sock = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) continue;
    if (::connect(sock, entry->ai_addr, entry->ai_addrlen) == 0) {
      answered = true;
    } else if (errno == EINPROGRESS) {
      // A non-blocking connect also becomes writable when it fails, so SO_ERROR must be read to
      // tell a connection from a refusal.
      pollfd wait{sock, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      answered = ::poll(&wait, 1, kConnectMillis) == 1 &&
                 ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(sock);
  }
  ::freeaddrinfo(found);
  return answered;
}

std::string serverInUse(const std::string& builtIn) {
  const StoredServerChoice stored = readServerChoice(serverChoiceFile());
  if (!stored.server) return builtIn;
  const ParsedServerEntry parsed = parseServerEntry(*stored.server);
  return parsed.setting ? parsed.setting->baseUrl() : builtIn;
}

// True means only that systemctl was launched; its exit status is not looked at, and the server
// may not be listening yet.
bool startLocalServerIfNeeded(const std::string& address) {
  const ServerAddress server = parseServerAddress(address);
  if (!server.loopback || server.port == 0) return false;
  if (somethingAnswers(server.host, server.port)) return false;
  // No shell: the arguments are fixed, and systemctl is looked up on the PATH.
  const gchar* argv[] = {"systemctl", "--user", "--no-block", "start", kServerUnit, nullptr};
  GError* error = nullptr;
  const gboolean spawned = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                         nullptr, nullptr, nullptr, &error);
  if (!spawned) {
    std::fprintf(stderr, "haulvane: could not ask systemd to start %s: %s\n", kServerUnit, error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace haulvane::host
