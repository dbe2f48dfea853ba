#pragma once
// The filter of the result list and the result export.
#include <string>
#include <vector>

#include "dto/pagination.hpp"

namespace dto {

struct QueryHasilUjian {
  PaginationReq pagination;              // "page", "perPage"
  std::string JadwalId;                  // empty: every schedule
  std::vector<std::string> JurusanIds;   // participants' departments; empty: any
  std::vector<std::string> GroupIds;     // participants' groups; empty: any
  std::string ExcelType;                 // the export's layout; not a filter
};

}  // namespace dto
