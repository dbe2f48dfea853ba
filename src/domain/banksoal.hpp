#pragma once
// A question bank (table "banksoals").
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Banksoal {
  std::string id;  // UUID
  std::optional<std::string> competence_id;
  std::string kode_banksoal;  // not unique
  bool is_locked = false;
  std::int64_t sequence_type = 0;       // 0 by type then creation, 1 by "sequence"
  std::optional<std::string> key_lock;  // bcrypt hash of the lock secret while locked
  std::optional<std::string> lock_by;
  std::optional<std::string> persen;  // JSON score share per question type
  std::optional<std::string> matpel_id;
  std::optional<std::string> author;
  // Questions of each type (1 to 16) that one participant's paper takes.
  std::int64_t code01_max = 0;
  std::int64_t code02_max = 0;
  std::int64_t code03_max = 0;
  std::int64_t code04_max = 0;
  std::int64_t code05_max = 0;
  std::int64_t code06_max = 0;
  std::int64_t code07_max = 0;
  std::int64_t code08_max = 0;
  std::int64_t code09_max = 0;
  std::int64_t code10_max = 0;
  std::int64_t code11_max = 0;
  std::int64_t code12_max = 0;
  std::int64_t code13_max = 0;
  std::int64_t code14_max = 0;
  std::int64_t code15_max = 0;
  std::int64_t code16_max = 0;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
  std::optional<std::string> supports;  // JSON array of supporting material; the text null reads as empty
};

BOOST_DESCRIBE_STRUCT(Banksoal, (),
                      (id, competence_id, kode_banksoal, is_locked, sequence_type, key_lock, lock_by, persen,
                       matpel_id, author, code01_max, code02_max, code03_max, code04_max, code05_max, code06_max,
                       code07_max, code08_max, code09_max, code10_max, code11_max, code12_max, code13_max,
                       code14_max, code15_max, code16_max, created_at, updated_at, supports))

}  // namespace domain
