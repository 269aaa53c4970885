// The bytes of one accepted connection, plain or inside TLS, read and written against
// deadlines: no call waits past the time it is given, so a client that sends or reads slowly
// holds its worker only as long as the server allows.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "result.h"

struct ssl_ctx_st;

namespace haulvane::server::http {

using Deadline = std::chrono::steady_clock::time_point;

enum class ReadStatus { Data, Closed, TimedOut, Failed };

struct ReadResult {
  ReadStatus status;
  std::size_t bytes = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads what has arrived (at least one byte), waiting for it until `deadline`.
  virtual ReadResult read(char* buffer, std::size_t size, Deadline deadline) = 0;
  // Writes all of `bytes` before `deadline`, or fails.
  virtual bool write(std::string_view bytes, Deadline deadline) = 0;
  // Whether bytes already received wait inside the transport (TLS records decrypted ahead).
  virtual bool hasPending() const { return false; }
  int socket() const { return socket_; }

 protected:
  explicit Transport(int socket) : socket_(socket) {}
  int socket_;
};

// Waits until `socket` can be read (or written), at most until `deadline`; false on timeout
// or error.
bool waitFor(int socket, bool forWriting, Deadline deadline);

// The socket as it is: reads and writes without encryption. The socket is made non-blocking.
std::unique_ptr<Transport> plainTransport(int socket);

// A TLS server session on `socket`, its handshake finished before `deadline`; an error when
// the handshake fails or takes too long.
Result<std::unique_ptr<Transport>> tlsTransport(int socket, ssl_ctx_st* context, Deadline deadline);

}  // namespace haulvane::server::http
