#pragma once
// An exam session: one participant's sitting of one exam schedule
// (table "siswa_ujians").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

// Session status codes.
inline constexpr std::int64_t kUjianEnrolled = 0;
inline constexpr std::int64_t kUjianRunning = 1;
inline constexpr std::int64_t kUjianFinished = 3;
// The same codes under the names the scheduling side uses.
inline constexpr std::int64_t kSiswaUjianEnrolled = kUjianEnrolled;
inline constexpr std::int64_t kSiswaUjianRunning = kUjianRunning;
inline constexpr std::int64_t kSiswaUjianFinished = kUjianFinished;

struct SiswaUjian {
  std::string id;           // UUID made at enrol
  std::string peserta_id;
  std::string jadwal_id;    // as the participant sent it at enrol
  std::string banksoal_id;  // the bank chosen for the participant at enrol
  // Local time texts "YYYY-MM-DD hh:mm:ss". Elapsed exam time is always
  // measured from the shadow, which a schedule resume moves forward.
  std::optional<std::string> mulai_ujian;
  std::optional<std::string> mulai_ujian_shadow;
  std::optional<std::string> selesai_ujian;  // NULL until finished
  std::int64_t sisa_waktu = 0;               // remaining seconds
  std::int64_t status_ujian = 0;             // kUjianEnrolled, kUjianRunning, kUjianFinished
  std::int64_t out_ujian_counter = 0;
  std::int64_t last_part = 0;           // current part of a part-wise paper, from 1
  bool transition_state = false;        // a part transition is pending
  std::int64_t transition_start = 0;    // Unix seconds when it began; 0 when none
  std::optional<std::string> token;     // the exam token typed at enrol, when one was asked
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

BOOST_DESCRIBE_STRUCT(SiswaUjian, (),
                      (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian, mulai_ujian_shadow, selesai_ujian,
                       sisa_waktu, status_ujian, out_ujian_counter, last_part, transition_state, transition_start,
                       token, created_at, updated_at))

// The administrators' list filter.
struct QuerySiswaUjian {
  std::int64_t page = 0;
  std::int64_t perPage = 0;
  std::string JadwalId;
  std::vector<std::string> GroupId;  // already widened to sub-groups by the caller
  std::string Peserta;               // part of an exam number
  std::int64_t Status = -1;          // -1: any status
};

}  // namespace domain
