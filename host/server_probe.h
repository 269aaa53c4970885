// The test of an office code: whether the server at its address presents the certificate it
// names and, when it does, who the server says it is. Nothing is trusted or kept by it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pinned_tls.h"

namespace haulvane::host {

struct ServerProbe {
  CertificateCheck outcome = CertificateCheck::Unreachable;
  std::string message;  // for the person at the PC; empty on a match
  // On a match: the server's JSON answer to "GET /" (haulvane-server names itself there), or
  // nothing when it gave none within the time limit.
  std::optional<nlohmann::json> status;
};

// Connects (connectPinned) and, on a match, asks for "/" over that very connection; calls `done`
// from the caller's thread-default main context.
void probeServer(const PinnedServer& server, std::function<void(ServerProbe)> done);

}  // namespace haulvane::host
