#pragma once
// Functions of the AI assistant (table "tools") and the running of a stored
// script tool. The four texts description, parameters, required and script
// are deciphered with the field cipher on every read; a value that does not
// decipher is used as stored.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/tool.hpp"
#include "util/json.hpp"

namespace db {
class Pool;
}

namespace repository {

// A script with its {{.name}} placeholders turned into $1, $2 ... in the order
// they stand; `names` gives the argument bound to each.
struct CompiledScript {
  std::string sql;
  std::vector<std::string> names;
};
// A placeholder that is the whole of a quoted literal ('{{.name}}') is replaced
// with its quotes. Refused: any other template action, a placeholder inside a
// longer literal, identifier or comment, positional parameters of its own, and
// more than one statement (one trailing ";" is allowed).
domain::Result<CompiledScript> CompileScript(std::string_view script);

class ToolRepository {
 public:
  virtual ~ToolRepository() = default;

  // The location's tools by id.
  virtual domain::Result<std::vector<domain::Tool>> FindByLocation(const domain::Context& ctx,
                                                                   const std::string& location) = 0;
  // The first tool by id with that name, any location; an empty record when none.
  virtual domain::Result<domain::Tool> FindByName(const domain::Context& ctx, const std::string& name) = 0;
  // Runs a script alone in a read-only transaction with a 5-second statement
  // timeout, every argument bound as a parameter of unspecified type (a
  // missing one as "<no value>"). Each row is an object from column name to
  // value (numbers, booleans, RFC 3339 times, JSON, else text; NULL as null).
  virtual domain::Result<std::vector<util::SortedJson>> Run(const domain::Context& ctx,
                                                            const std::map<std::string, std::string>& args,
                                                            const std::string& script) = 0;
};

std::shared_ptr<ToolRepository> NewToolRepository(std::shared_ptr<db::Pool> pool, const config::Config& cfg);

}  // namespace repository
