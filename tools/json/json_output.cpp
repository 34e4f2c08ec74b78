#include "json_output.hpp"

namespace ovira_tool {

std::string json_line(const JsonValue& value) {
  return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace) + "\n";
}

}  // namespace ovira_tool
