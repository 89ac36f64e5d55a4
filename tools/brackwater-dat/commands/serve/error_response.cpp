/*
 * Builds the JSON body for a failed request, one "error" text, replacing invalid UTF-8 so that
 * serialising cannot throw.
 */
#include <nlohmann/json.hpp>

#include "request_rules.hpp"

namespace brackwater_tool {

http::Response error_response(int status, const std::string& text) {
  return {status,
          "application/json",
          nlohmann::ordered_json{{"error", text}}.dump(
              -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
          {}};
}

}  // namespace brackwater_tool
