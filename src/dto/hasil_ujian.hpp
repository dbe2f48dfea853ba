#pragma once
// The filter of the result list and the result export.
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "dto/pagination.hpp"

namespace dto {

struct QueryHasilUjian {
  PaginationReq pagination;              // "page", "perPage"
  std::string JadwalId;                  // empty: every schedule
  std::vector<std::string> JurusanIds;   // participants' departments; empty: any
  std::vector<std::string> GroupIds;     // participants' groups; empty: any
  std::string ExcelType;                 // the export's layout; not a filter
};

// One line of a participant's own results.
struct HasilUjianShort {
  std::string id;           // the result
  std::string ujian;        // the schedule's alias
  double check_point = 0;  // the final score
};
BOOST_DESCRIBE_STRUCT(HasilUjianShort, (), (id, ujian, check_point))

}  // namespace dto
