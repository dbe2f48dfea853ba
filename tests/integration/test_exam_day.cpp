// A small class through the exam-day driver against the real binary: twenty
// pupils go the whole road at once (device to logout), every route answers
// without error, every result is stored, and every acknowledged answer is in
// the database. It keeps the load driver in step with the server.
#include <gtest/gtest.h>

#include <sstream>

#include "exam_day/road.hpp"
#include "exam_day/seed.hpp"
#include "support/harness.hpp"

namespace integration_exam_day {

namespace {

// Answer rows of the bench schedule: id to stored answer.
std::map<std::string, std::string> Stored(const std::string& db) {
  std::string all = qvtest::Sql(db,
                                "SELECT string_agg(id || chr(1) || coalesce(jawab, ''), chr(2)) FROM jawaban_pesertas "
                                "WHERE jadwal_id = 'bench-jadwal'");
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\x02', at);
    if (end == std::string::npos) end = all.size();
    std::string row = all.substr(at, end - at);
    std::size_t sep = row.find('\x01');
    if (sep != std::string::npos) out[row.substr(0, sep)] = row.substr(sep + 1);
    at = end + 1;
  }
  return out;
}

}  // namespace

TEST(ExamDay, TwentyPupilsWholeRoad) {
  REQUIRE_DB();
  qvtest::Server s(std::map<std::string, std::string>{{"SERVER_WS_ACTIVE", "true"}});
  const std::string& db = s.Database();
  qvtest::Sql(db, examday::SeedSql({.pupils = 20, .zone = qvtest::Zone()}));
  // The settings route reloads what the running server holds.
  auto set = s.Request("PATCH", "/api/v1/settings",
                       R"([{"code":"AUTO_BLOCK","value":"Y"},{"code":"MAX_COUNTER_OUT","value":"1000000000"}])",
                       {{"Authorization", std::string("Bearer ") + examday::kMonitorToken}});
  ASSERT_EQ(set.status, 200) << set.body;
  ASSERT_EQ(qvtest::Sql(db, "SELECT count(*) FROM soals WHERE banksoal_id = 'bench-bank'"), "40");

  examday::RoadOptions o;
  o.port = s.Port();
  o.pupils = 20;
  o.answers = 12;
  o.delta_every_s = 0.01;  // a fresh sheet between answers now and then
  o.ragu_share = 0.2;
  o.socket = true;
  o.monitors = 2;
  o.focus_every_s = 0.001;  // one report with nearly every answer
  o.give_up_s = 5;
  o.run_limit_s = 60;
  auto r = examday::RunRoad(o);

  std::ostringstream table;
  r.stats.Print(table, "20 pupils");
  for (const char* route : {"device", "login", "jadwal", "enroll", "inquiry", "start", "delta", "submit", "ragu", "finish",
                            "result", "logout", "socket", "focus", "focus>monitor"}) {
    auto routes = r.stats.Routes();
    ASSERT_EQ(routes.count(route), 1u) << route << table.str();
    EXPECT_EQ(routes[route].errors, 0) << route << table.str();
  }
  EXPECT_EQ(r.stats.Routes()["submit"].requests, 20 * 12);
  EXPECT_EQ(r.stats.Routes()["socket"].requests, 20 + 2);
  // Each monitor hears the reports (the last report of a pupil may still be on its way when the run ends).
  EXPECT_GE(r.stats.Routes()["focus>monitor"].requests, r.stats.Routes()["focus"].requests);
  EXPECT_EQ(r.Sheets(), 20);
  EXPECT_EQ(r.Finished(), 20);
  EXPECT_EQ(qvtest::Sql(db, "SELECT count(*) FROM jawaban_pesertas WHERE jadwal_id = 'bench-jadwal'"), "800");
  EXPECT_EQ(qvtest::Sql(db, "SELECT count(*) FROM hasil_ujians WHERE jadwal_id = 'bench-jadwal'"), "20");
  EXPECT_EQ(qvtest::Sql(db, "SELECT count(*) FROM siswa_ujians WHERE status_ujian = 3"), "20");
  EXPECT_EQ(qvtest::Sql(db, "SELECT count(*) FROM pesertas WHERE api_token IS NOT NULL"), "0");

  // Every acknowledged answer is stored; the check itself sees a lost one.
  auto stored = Stored(db);
  ASSERT_EQ(stored.size(), 800u);
  EXPECT_GT(r.Acknowledged(), 100);
  EXPECT_EQ(examday::MissingAnswers(r, stored), 0);
  std::string acked_row;
  for (const auto& [id, row] : r.pupils.front().rows)
    if (row.has_ack) acked_row = id;
  ASSERT_FALSE(acked_row.empty());
  stored[acked_row] = "lost";
  EXPECT_EQ(examday::MissingAnswers(r, stored), 1);
}

}  // namespace integration_exam_day
