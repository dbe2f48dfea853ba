#pragma once
// The bank list filter, read from the query string.
#include <cstdint>
#include <string>

#include "dto/pagination.hpp"

namespace dto {

struct QueryBanksoal {
  PaginationReq pagination;  // "page", "perPage"
  std::string Code;          // part of "kode_banksoal"
  std::string AuthorID;      // empty: every author
  std::string MatpelID;      // empty: every subject

  // "%d-%d-%s" of page, page size and code.
  std::string GetHash() const {
    return std::to_string(pagination.page) + "-" + std::to_string(pagination.perPage) + "-" + Code;
  }
};

}  // namespace dto
