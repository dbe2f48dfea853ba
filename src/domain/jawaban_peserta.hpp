#pragma once
// One question of one participant's paper for one schedule, with the answer
// (table "jawaban_pesertas").
// In backups a record's keys are its column names in PascalCase (id -> Id);
// a "json:" note marks a key that departs from that rule.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct JawabanPeserta {
  std::string id;  // UUID
  std::string banksoal_id;
  std::string soal_id;
  std::string peserta_id;
  std::string jadwal_id;
  std::optional<std::string> jawab;  // the answer in its question type's format
  bool ragu_ragu = false;            // the "unsure" mark
  bool iscorrect = false;            // json: "IsCorrect"
  bool answered = false;
  bool checked = false;              // graded
  double point = 0;
  std::int64_t part = 0;             // exam part, from 1
  std::optional<std::string> ai_opinion;
  std::optional<std::string> paper_code;
  std::optional<util::Time> created_at;  // sheet order
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(JawabanPeserta, (),
                      (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, ragu_ragu, iscorrect, answered,
                       checked, point, part, ai_opinion, paper_code, created_at, updated_at))

// One bank of the correction desk's list: ungraded answers of finished sessions.
struct BanksoalCorrection {
  std::string banksoal_id;
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(BanksoalCorrection, (), (banksoal_id, total))

// The correction desk's answer list: one bank's ungraded answers of one type.
struct QueryAnswer {
  std::int64_t page = 0;
  std::int64_t perPage = 0;
  std::string BkId;      // bank id
  std::int64_t Qt = 0;   // question type
};
BOOST_DESCRIBE_STRUCT(QueryAnswer, (), (page, perPage, BkId, Qt))

}  // namespace domain
