#pragma once
// A function offered to the AI assistant's model at one location (table
// "tools"). The row named "knowledge_base" holds the system instruction of new
// conversations in "parameters".
#include <optional>
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct Tool {
  std::string id;
  std::string location;
  std::string type;
  std::string name;
  std::optional<std::string> description;
  std::string parameters;  // JSON object: the argument schemas by name
  std::optional<std::string> required;  // JSON list of argument names
  std::optional<std::string> script;    // SQL with {{.name}} placeholders
};

BOOST_DESCRIBE_STRUCT(Tool, (), (id, location, type, name, description, parameters, required, script))

}  // namespace domain
