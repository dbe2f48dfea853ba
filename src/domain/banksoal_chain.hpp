#pragma once
// Where a bank's questions came from (table "banksoal_chains"): the banks it
// was copied from or had questions pasted from.
// In backups a record's keys are its column names in PascalCase (id -> Id);
// a "json:" note marks a key that departs from that rule.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

namespace domain {

struct BanksoalChain {
  std::string id;  // ULID
  std::string banksoal_id;
  std::optional<std::string> chain;  // bank ids joined by ","

  // No column: "chain" split at "," when it is not NULL, else empty. Filled by
  // the repository on read; left out of the described members so that row
  // mapping never looks for a column of that name. json: "Chains"
  std::vector<std::string> chains;
};

BOOST_DESCRIBE_STRUCT(BanksoalChain, (), (id, banksoal_id, chain))

}  // namespace domain
