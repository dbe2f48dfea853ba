/*
 * Finds the four counters of a question type inside a result, and renders a span of seconds as
 * text. TypeColumns looks the type up in a constant table of member pointers and binds them to the
 * given result. DurationText is independent of that table.
 */
#include "domain/hasil_ujian.hpp"

#include <cstdio>

namespace domain {

namespace {

struct Members {
  std::int64_t HasilUjian::*correct;
  std::int64_t HasilUjian::*wrong;
  double HasilUjian::*point;
  std::int64_t HasilUjian::*void_;
};

// The number is pasted as written, so it needs both digits: 01 gives code01_correct.
#define QV_TYPE_COLUMNS(n)                                                                      \
  {                                                                                             \
    &HasilUjian::code##n##_correct, &HasilUjian::code##n##_wrong, &HasilUjian::code##n##_point, \
        &HasilUjian::code##n##_void                                                             \
  }

// Type n must sit at index n - 1, which is how TypeColumns reads it.
constexpr Members kColumns[16] = {
    QV_TYPE_COLUMNS(01), QV_TYPE_COLUMNS(02), QV_TYPE_COLUMNS(03), QV_TYPE_COLUMNS(04),
    QV_TYPE_COLUMNS(05), QV_TYPE_COLUMNS(06), QV_TYPE_COLUMNS(07), QV_TYPE_COLUMNS(08),
    QV_TYPE_COLUMNS(09), QV_TYPE_COLUMNS(10), QV_TYPE_COLUMNS(11), QV_TYPE_COLUMNS(12),
    QV_TYPE_COLUMNS(13), QV_TYPE_COLUMNS(14), QV_TYPE_COLUMNS(15), QV_TYPE_COLUMNS(16),
};

#undef QV_TYPE_COLUMNS

}  // namespace

HasilUjianTypeColumns TypeColumns(HasilUjian& h, std::int64_t tipe) {
  if (tipe < 1 || tipe > 16) return {};
  const Members& m = kColumns[tipe - 1];
  // These pointers reach into h: writes change it, and they are valid only while it lives.
  return {&(h.*m.correct), &(h.*m.wrong), &(h.*m.point), &(h.*m.void_)};
}

std::string DurationText(std::int64_t seconds) {
  // Unsigned so that the most negative value has a magnitude too.
  std::uint64_t s = static_cast<std::uint64_t>(seconds);
  if (seconds < 0) s = ~s + 1;
  // For 7325: h is 2, m is 122 % 60 = 2, sec is 5.
  const unsigned long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  const char* sign = seconds < 0 ? "-" : "";
  char buf[64];
  // Only leading zero units are dropped, so 3600 gives "1h0m0s".
  if (h)
    std::snprintf(buf, sizeof buf, "%s%lluh%llum%llus", sign, h, m, sec);
  else if (m)
    std::snprintf(buf, sizeof buf, "%s%llum%llus", sign, m, sec);
  else
    std::snprintf(buf, sizeof buf, "%s%llus", sign, sec);
  return buf;
}

}  // namespace domain
