#pragma once
// The result of one finished exam session (table "hasil_ujians"): points,
// per-type counters and the time taken. Written once when the session is
// finished, changed by manual correction, one per session.
#include <cstdint>
#include <optional>
#include <string>

#include "util/describe_wide.hpp"
#include "util/time.hpp"

namespace domain {

struct HasilUjian {
  std::string id;        // UUID
  std::string ujian_id;  // the session ("siswa_ujians" row)
  std::string banksoal_id;
  std::string peserta_id;
  std::string jadwal_id;
  double check_point_max = 0;     // attainable total
  double check_point = 0;         // (auto + manual) / max x 100, unrounded
  double check_point_auto = 0;    // machine-scored points
  double check_point_manual = 0;  // points from manual correction
  // Per question type 01..16: answers counted correct, machine-scored answers
  // not correct, points, and unanswered ones (also counted correct or wrong).
  std::int64_t code01_correct = 0;
  std::int64_t code01_wrong = 0;
  double code01_point = 0;
  std::int64_t code01_void = 0;
  std::int64_t code02_correct = 0;
  std::int64_t code02_wrong = 0;
  double code02_point = 0;
  std::int64_t code02_void = 0;
  std::int64_t code03_correct = 0;
  std::int64_t code03_wrong = 0;
  double code03_point = 0;
  std::int64_t code03_void = 0;
  std::int64_t code04_correct = 0;
  std::int64_t code04_wrong = 0;
  double code04_point = 0;
  std::int64_t code04_void = 0;
  std::int64_t code05_correct = 0;
  std::int64_t code05_wrong = 0;
  double code05_point = 0;
  std::int64_t code05_void = 0;
  std::int64_t code06_correct = 0;
  std::int64_t code06_wrong = 0;
  double code06_point = 0;
  std::int64_t code06_void = 0;
  std::int64_t code07_correct = 0;
  std::int64_t code07_wrong = 0;
  double code07_point = 0;
  std::int64_t code07_void = 0;
  std::int64_t code08_correct = 0;
  std::int64_t code08_wrong = 0;
  double code08_point = 0;
  std::int64_t code08_void = 0;
  std::int64_t code09_correct = 0;
  std::int64_t code09_wrong = 0;
  double code09_point = 0;
  std::int64_t code09_void = 0;
  std::int64_t code10_correct = 0;
  std::int64_t code10_wrong = 0;
  double code10_point = 0;
  std::int64_t code10_void = 0;
  std::int64_t code11_correct = 0;
  std::int64_t code11_wrong = 0;
  double code11_point = 0;
  std::int64_t code11_void = 0;
  std::int64_t code12_correct = 0;
  std::int64_t code12_wrong = 0;
  double code12_point = 0;
  std::int64_t code12_void = 0;
  std::int64_t code13_correct = 0;
  std::int64_t code13_wrong = 0;
  double code13_point = 0;
  std::int64_t code13_void = 0;
  std::int64_t code14_correct = 0;
  std::int64_t code14_wrong = 0;
  double code14_point = 0;
  std::int64_t code14_void = 0;
  std::int64_t code15_correct = 0;
  std::int64_t code15_wrong = 0;
  double code15_point = 0;
  std::int64_t code15_void = 0;
  std::int64_t code16_correct = 0;
  std::int64_t code16_wrong = 0;
  double code16_point = 0;
  std::int64_t code16_void = 0;
  std::string duration;  // "1h2m5s", "10m0s", "0s"
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};

QV_DESCRIBE_WIDE_STRUCT(HasilUjian,
                        (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, check_point,
                         check_point_auto, check_point_manual, code01_correct, code01_wrong, code01_point, code01_void,
                         code02_correct, code02_wrong, code02_point, code02_void, code03_correct, code03_wrong,
                         code03_point, code03_void, code04_correct, code04_wrong, code04_point, code04_void,
                         code05_correct, code05_wrong, code05_point, code05_void, code06_correct, code06_wrong,
                         code06_point, code06_void, code07_correct, code07_wrong, code07_point, code07_void,
                         code08_correct, code08_wrong, code08_point, code08_void),
                        (code09_correct, code09_wrong, code09_point, code09_void, code10_correct, code10_wrong,
                         code10_point, code10_void, code11_correct, code11_wrong, code11_point, code11_void,
                         code12_correct, code12_wrong, code12_point, code12_void, code13_correct, code13_wrong,
                         code13_point, code13_void, code14_correct, code14_wrong, code14_point, code14_void,
                         code15_correct, code15_wrong, code15_point, code15_void, code16_correct, code16_wrong,
                         code16_point, code16_void, duration, created_at, updated_at))

// The four columns of one question type (1..16) of a result.
struct HasilUjianTypeColumns {
  std::int64_t *correct = nullptr;
  std::int64_t *wrong = nullptr;
  double *point = nullptr;
  std::int64_t *void_ = nullptr;
  explicit operator bool() const { return correct != nullptr; }
};
// Empty (all null) for a number outside 1..16.
HasilUjianTypeColumns TypeColumns(HasilUjian &h, std::int64_t tipe);

// A span of whole seconds as hours, minutes and seconds: 3725 -> "1h2m5s",
// 600 -> "10m0s", 9 -> "9s", 0 -> "0s", -65 -> "-1m5s". Hours are not
// folded into days.
std::string DurationText(std::int64_t seconds);

}  // namespace domain
