// The stored forms of a schedule's JSON columns, which exam delivery, results
// and backups read as they are; the worked time of a session across a pause
// of its schedule, at fixed instants.
#include <gtest/gtest.h>

#include "domain/jadwal.hpp"
#include "domain/siswa_ujian.hpp"
#include "util/local_time.hpp"

namespace unit_jadwal_record {

TEST(JadwalRecord, SettingTextKeepsKeyOrderAndReadsBack) {
  domain::JadwalSetting s{true, false, true, false};
  EXPECT_EQ(domain::JadwalSettingText(s), R"({"acak_opsi":true,"acak_soal":false,"token":true,"allow_void":false})");
  auto back = domain::ParseJadwalSetting(domain::JadwalSettingText(s));
  EXPECT_TRUE(back.acak_opsi);
  EXPECT_FALSE(back.acak_soal);
  EXPECT_TRUE(back.token);
  EXPECT_FALSE(back.allow_void);
}

TEST(JadwalRecord, UnreadableSettingIsAllFalse) {
  for (const char* text : {"", "null", "{", "[true]", R"({"token":"yes"})"}) {
    auto s = domain::ParseJadwalSetting(text);
    EXPECT_FALSE(s.acak_opsi || s.acak_soal || s.token || s.allow_void) << text;
  }
}

TEST(JadwalRecord, ListTexts) {
  EXPECT_EQ(domain::JsonTextList({"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(domain::JsonTextList({}), "[]");
  EXPECT_EQ(domain::ParseTextList(R"(["x","y"])"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(domain::ParseTextList("null").empty());
  EXPECT_FALSE(domain::ParseOptionalTextList("null").has_value());
  EXPECT_FALSE(domain::ParseOptionalTextList("not json").has_value());
  ASSERT_TRUE(domain::ParseOptionalTextList("[]").has_value());
  EXPECT_TRUE(domain::ParseOptionalTextList("[]")->empty());
}

// 09:00:00 of a fixed day plus `seconds`; whole seconds, as shadow starts are stored.
util::Time At(int seconds) {
  return util::Time(std::chrono::seconds(1772442000 + seconds));  // 2026-03-02 09:00:00 UTC
}

TEST(JadwalRecord, WorkedSecondsStopAtThePauseAndNeverGoBelowZero) {
  constexpr int kPausedAt = 20 * 60;
  struct Case {
    const char* what;
    int start;
    bool paused;
    int now;
    double worked;
  };
  const Case cases[] = {
      {"running for 20 minutes", 0, false, 20 * 60, 1200},
      {"paused after 20 minutes: the pause does not count", 0, true, 60 * 60, 1200},
      {"started 999 s after the pause began: nothing worked", kPausedAt + 999, true, kPausedAt + 1500, 0},
      {"a start later than the clock: nothing worked", 999, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    domain::SiswaUjian s;
    s.mulai_ujian_shadow = util::FormatLocalMoment(At(c.start));
    domain::Jadwal j;
    j.status_ujian = c.paused ? domain::kJadwalStatusPaused : domain::kJadwalStatusActive;
    if (c.paused) j.paused_at = At(kPausedAt);
    EXPECT_EQ(domain::WorkedSeconds(s, j, At(c.now)), c.worked);
  }
}

TEST(JadwalRecord, ResumeMovesAStartByThePartOfThePauseItSpentRunning) {
  // Paused at 09:20, resumed at 09:50.
  const util::Time paused = At(20 * 60), resumed = At(50 * 60);
  struct Case {
    const char* what;
    int start, moved_to;
  };
  const Case cases[] = {
      {"started at 09:00: the whole pause, so 20 minutes stay worked", 0, 30 * 60},
      {"started 999 s into the pause: to the resume, nothing worked", 20 * 60 + 999, 50 * 60},
      {"started as the pause began", 20 * 60, 50 * 60},
      {"a start after the resume stays", 55 * 60, 55 * 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(domain::ResumedStart(At(c.start), paused, resumed), At(c.moved_to));
  }
}

// A resumed start keeps its fraction of a second through its stored text,
// so ten short pauses move it by their exact sum.
TEST(JadwalRecord, ResumedStartTextKeepsTheFraction) {
  using std::chrono::microseconds;
  util::Time start = At(0);
  const util::Time first = start;
  microseconds paused_in_all{0};
  for (int i = 0; i < 10; ++i) {
    const util::Time paused = start + std::chrono::minutes(i + 1);
    const microseconds length{500'000 + 123 * i};
    paused_in_all += length;
    auto read = util::ParseLocalMoment(util::FormatLocalMomentExact(domain::ResumedStart(start, paused, paused + length)));
    ASSERT_TRUE(read.has_value());
    start = *read;
  }
  EXPECT_EQ(start - first, paused_in_all);

  // In whatever zone the tests run: offsets from the whole second.
  const auto base = util::ParseLocalMoment("2026-03-02 16:00:00");
  ASSERT_TRUE(base.has_value());
  struct Case {
    const char* text;
    std::optional<microseconds> after;  // nullopt: not read
  };
  const Case cases[] = {
      {"2026-03-02 16:00:00.5", microseconds(500'000)},
      {"2026-03-02 16:00:00.000001", microseconds(1)},
      {"2026-03-02 16:00", microseconds(0)},
      {"2026-03-02 16:00:00.", std::nullopt},
      {"2026-03-02 16:00:00.1234567", std::nullopt},
      {"2026-03-02 16:00:00.-5", std::nullopt},
      {"2026-03-02 16:00:00.5x", std::nullopt},
      {"2026-03-02 16:00.5", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = util::ParseLocalMoment(c.text);
    ASSERT_EQ(read.has_value(), c.after.has_value()) << c.text;
    if (read) EXPECT_EQ(*read - *base, *c.after) << c.text;
  }
  // Whole seconds keep the stored form of every other moment.
  EXPECT_EQ(util::FormatLocalMomentExact(At(0)), util::FormatLocalMoment(At(0)));
  EXPECT_EQ(util::FormatLocalMomentExact(At(0) + std::chrono::nanoseconds(1)), util::FormatLocalMoment(At(0)) + ".000001");
}

}  // namespace unit_jadwal_record
