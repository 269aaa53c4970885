#include "http/json_body.h"

#include <stdexcept>

namespace haulvane::server::http {
namespace {

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("too deep") {}
};

}  // namespace

Result<nlohmann::json> parseJsonBody(std::string_view body) {
  using nlohmann::json;
  const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep();
    }
    return true;
  };
  try {
    return json::parse(body, limitDepth);
  } catch (const TooDeep&) {
    return badRequest("the request body is nested more than " + std::to_string(kMaxJsonDepth) +
                      " levels deep");
  } catch (const json::exception& error) {
    return badRequest(std::string("the request body is not valid JSON: ") + error.what());
  }
}

}  // namespace haulvane::server::http
