/*
 * Looks up a request header by a linear scan, comparing the names without regard to case.
 */
#include "http/message.h"

#include <boost/beast/core/string.hpp>

namespace haulvane::server::http {

std::string Request::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (boost::beast::iequals(field, name)) return value;
  }
  return {};
}

}  // namespace haulvane::server::http
