// One request as the route handlers see it, read whole and decoded by the engine, and the
// reply they give back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace haulvane::server::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent, query string included
  Fields headers;
  std::string body;  // decoded
  std::string remoteAddress;

  // The path of the target, without the query string (which may carry an API key).
  std::string path() const { return target.substr(0, target.find('?')); }
  // The first value of the header `name` (any case), empty when it is missing.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;
  // Why the request was refused, for its log line only (never a token).
  std::string note;

  void set(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

}  // namespace haulvane::server::http
