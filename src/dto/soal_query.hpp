#pragma once
// The question list query and the per-bank, per-type question count.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "dto/pagination.hpp"

namespace dto {

struct QuerySoal {
  PaginationReq pagination;  // "page", "perPage"
  std::string banksoal_id;
  std::int64_t tipe_soal = 0;  // 0: every type

  // "%d-%d-%s-%d" of page, page size, bank id and type.
  std::string GetHash() const {
    return std::to_string(pagination.page) + "-" + std::to_string(pagination.perPage) + "-" + banksoal_id + "-" +
           std::to_string(tipe_soal);
  }
};

// One row of the question count per bank and type.
struct SoalInputted {
  std::string banksoal_id;
  std::optional<std::int32_t> total;
  std::optional<std::int32_t> tipe_soal;
};
BOOST_DESCRIBE_STRUCT(SoalInputted, (), (banksoal_id, total, tipe_soal))

}  // namespace dto
