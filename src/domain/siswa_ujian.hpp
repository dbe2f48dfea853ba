#pragma once
// One participant's sitting of one exam schedule (table "siswa_ujians").
// The three time texts are local times "YYYY-MM-DD HH:MM:SS".
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

// Session status codes (status_ujian).
inline constexpr std::int64_t kSiswaUjianEnrolled = 0;
inline constexpr std::int64_t kSiswaUjianRunning = 1;
inline constexpr std::int64_t kSiswaUjianFinished = 3;

struct SiswaUjian {
  std::string id;
  std::string peserta_id;
  std::string jadwal_id;
  std::string banksoal_id;
  std::optional<std::string> mulai_ujian;
  std::optional<std::string> mulai_ujian_shadow;  // the timing base; moved later by a schedule's pause
  std::optional<std::string> selesai_ujian;
  std::int64_t sisa_waktu = 0;                    // remaining seconds
  std::int64_t status_ujian = 0;
  std::int64_t out_ujian_counter = 0;
  std::int64_t last_part = 0;
  bool transition_state = false;
  std::int64_t transition_start = 0;              // Unix seconds
  std::optional<std::string> token;               // the exam token typed at enrolment
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};
BOOST_DESCRIBE_STRUCT(SiswaUjian, (),
                      (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian, mulai_ujian_shadow, selesai_ujian,
                       sisa_waktu, status_ujian, out_ujian_counter, last_part, transition_state, transition_start,
                       token, created_at, updated_at))

}  // namespace domain
