// Which server this PC's document talks to, and how it reaches an office server.
//
// For an office code the document never talks to the office server's address itself: WebKit
// would refuse its self-signed certificate, and WebKit's only way to accept one cannot be taken
// back (see office_tunnel.h). The saved code gets a door on this computer's loopback address
// instead (an OfficeTunnel), whose every connection goes on to exactly the code's host:port and
// only once the server presented the code's certificate. A test of a code checks the server and
// answers; it opens no door. Saving another code (or another server) closes the old door with
// every connection through it, at once, and opens the new one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "office_tunnel.h"
#include "server_setting.h"

namespace haulvane::host {

using JsonAnswer = std::function<void(const nlohmann::json&)>;

class ServerTrust {
 public:
  // The choice is kept in `choiceFile` (server.json in the user's configuration folder).
  explicit ServerTrust(std::filesystem::path choiceFile);
  ~ServerTrust();
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;

  // Reads the saved choice and, for an office code, opens its door and checks the server.
  void start();

  // "server.get": the saved choice, where the document sends its requests and the state of the
  // check, answered once a check under way is over.
  void current(JsonAnswer answer);
  // "server.test": what `entry` means and, for an office code, whether the server presents the
  // certificate it names and what it says it is. Changes nothing.
  void test(const std::string& entry, JsonAnswer answer);
  // "server.save": keeps `entry` as this user's choice (nothing: back to the built-in server)
  // and puts it in force.
  void save(const std::optional<std::string>& entry, JsonAnswer answer);

 private:
  enum class Trust { Default, Address, Checking, Trusted, Mismatch, Unreachable };

  void useSaved();    // opens the saved code's door (closing any other) and checks the server
  void checkSaved();
  void settle();  // answers those waiting for the outcome of a check
  nlohmann::json describe() const;
  static gboolean retry(gpointer self);

  std::filesystem::path choiceFile_;
  std::optional<ServerSetting> saved_;
  std::unique_ptr<OfficeTunnel> tunnel_;
  Trust trust_ = Trust::Default;
  std::string message_;
  unsigned generation_ = 0;  // a check answers only for the choice it was started for
  guint retrySource_ = 0;
  std::vector<JsonAnswer> waiting_;
  // Checks under way hold a weak reference: one that ends after this object is gone does nothing.
  std::shared_ptr<ServerTrust*> self_;
};

}  // namespace haulvane::host
