// What exam delivery reads of the scheduling tables, through the repositories
// against the real database, and the exam tokens over HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "component/db.hpp"
#include "helper/token.hpp"
#include "repository/jadwal.hpp"
#include "repository/sesi_schedule.hpp"
#include "repository/token.hpp"
#include "support/harness.hpp"
#include "util/ids.hpp"

namespace integration_jadwal_records {

namespace {

using Json = nlohmann::json;

// Writes schedules, participant rows and exam tokens through repositories that share one pool,
// then reads them back. `Store` owns that pool through its base and fills `repo`, which tests use
// directly or hand to a helper. The first test pins which rows come back, in which order, and that
// a missing row is a success with an empty id. The second ages token rows with SQL between reads.
// The third drives a running server over HTTP instead, and goes to its database only to prepare
// and check rows.
struct Store : qvtest::Store {
  container::Repository repo;

  Store() : qvtest::Store("UTC") {
    repo.DbRepository = pool;
    repo.JadwalRepository = repository::NewJadwalRepository(pool);
    repo.JadwalPesertaRepository = repository::NewJadwalPesertaRepository(pool);
    repo.SesiScheduleRepository = repository::NewSesiScheduleRepository(pool);
    repo.TokenRepository = repository::NewTokenRepository(pool);
  }

  // Saves a schedule before returning it. `age` counts back from now, so a larger age means an
  // older row. A failed save is recorded by EXPECT but doesn't stop the caller, which still gets
  // the schedule.
  domain::Jadwal Schedule(const std::string& alias, std::int64_t status, std::chrono::minutes age) {
    domain::Jadwal j;
    j.id = util::NewUUID();
    j.alias = alias;
    j.banksoal_id = R"(["b"])";
    j.setting = domain::JadwalSettingText({});
    // JSON text for null, which MulaiSesi() must later report as no value.
    j.mulai_sesi = "null";
    j.status_ujian = status;
    j.created_at = j.updated_at = util::Now() - age;
    EXPECT_FALSE(repo.JadwalRepository->Save(ctx, j));
    return j;
  }
};

}  // namespace

TEST(JadwalRecords, ActiveSchedulesAndParticipantRows) {
  REQUIRE_DB();
  Store s;
  // Creation times of 60, 30, 20 and 1 minutes ago put the two inactive schedules between the
  // active ones, so both the status filter and the order are tested.
  auto old_active = s.Schedule("old", domain::kJadwalStatusActive, std::chrono::minutes(60));
  s.Schedule("new", domain::kJadwalStatusNew, std::chrono::minutes(30));
  s.Schedule("paused", domain::kJadwalStatusPaused, std::chrono::minutes(20));
  auto new_active = s.Schedule("fresh", domain::kJadwalStatusActive, std::chrono::minutes(1));
  auto active = s.repo.JadwalRepository->FindActive(s.ctx);
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active.value.size(), 2u);
  // Newest creation first: the schedule aged 1 minute precedes the one aged 60, although it was
  // saved last.
  EXPECT_EQ(active.value[0].id, new_active.id);
  EXPECT_EQ(active.value[1].id, old_active.id);
  EXPECT_FALSE(active.value[0].group_ids.has_value());
  EXPECT_FALSE(active.value[0].MulaiSesi().has_value());

  // An unknown id is no error; callers have to test for the empty id.
  auto missing = s.repo.JadwalRepository->FindById(s.ctx, "nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing.value.id.empty());

  // A participant's session row of a schedule; none reads as session 0.
  domain::SesiSchedule row{util::NewUUID(), new_active.id, 2, "p-1", util::Now(), std::nullopt};
  ASSERT_FALSE(s.repo.SesiScheduleRepository->Save(s.ctx, {row}));
  // A second row for the same pair is skipped: one row per participant and schedule.
  domain::SesiSchedule again{util::NewUUID(), new_active.id, 3, "p-1", util::Now(), std::nullopt};
  ASSERT_FALSE(s.repo.SesiScheduleRepository->Save(s.ctx, {again}));
  auto found = s.repo.SesiScheduleRepository->FindByJadwalAndStudent(s.ctx, new_active.id, "p-1");
  ASSERT_TRUE(found.ok());
  // Still 2: the second save reported success but did not replace the first row's session with 3.
  EXPECT_EQ(found.value.sesi, 2);
  auto none = s.repo.SesiScheduleRepository->FindByJadwalAndStudent(s.ctx, new_active.id, "p-2");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value.id.empty());
  EXPECT_EQ(none.value.sesi, 0);

  // The explicit list: a pair listed twice stays one row.
  ASSERT_FALSE(s.repo.JadwalPesertaRepository->SaveAll(
      s.ctx, {{util::NewUUID(), new_active.id, "p-1"}, {util::NewUUID(), new_active.id, "p-1"}}));
  auto listed = s.repo.JadwalPesertaRepository->FindByJadwalIds(s.ctx, {new_active.id});
  ASSERT_TRUE(listed.ok());
  // The two entries carry different ids, so the duplicate is recognised by its schedule and
  // participant, not by its id.
  EXPECT_EQ(listed.value.size(), 1u);
  auto pair = s.repo.JadwalPesertaRepository->FindByJadwalAndPeserta(s.ctx, new_active.id, "p-2");
  ASSERT_TRUE(pair.ok());
  EXPECT_TRUE(pair.value.id.empty());
  // An empty id list has to succeed too; pasted straight into SQL it would give `IN ()`, which
  // PostgreSQL rejects.
  EXPECT_TRUE(s.repo.JadwalPesertaRepository->FindByJadwalIds(s.ctx, {}).ok());
}

TEST(JadwalRecords, CurrentTokenIsTheLatestExpiry) {
  REQUIRE_DB();
  Store s;
  helper::TokenHelper tokens(s.repo);
  auto empty = tokens.GetToken(s.ctx);
  EXPECT_TRUE(empty.err.Is(helper::ErrNoValidToken));
  EXPECT_EQ(empty.err.Text(), "tidak ditemukan token valid, hubungi administrator untuk generate token");

  auto now = util::Now();
  // Each token takes its times from the one captured `now`, so the expiries are exactly `life`
  // after the same instant and differ by one hour below.
  auto token = [&](const std::string& text, std::chrono::seconds life) {
    domain::Token t{util::NewUUID(), text, 1, now + life, now, now};
    EXPECT_FALSE(s.repo.TokenRepository->Save(s.ctx, t));
  };
  token("LONG", std::chrono::hours(2));
  token("SHRT", std::chrono::hours(1));  // generated later, expires earlier
  auto current = tokens.GetToken(s.ctx);
  ASSERT_TRUE(current.ok()) << current.err.Text();
  EXPECT_EQ(current.value.token, "LONG");

  // The latest expiry decides, not the latest generation; once every token
  // has expired there is none.
  qvtest::Sql(s.db, "UPDATE tokens SET expired_at = now() - interval '1 second' WHERE token = 'LONG'");
  // LONG is now a second past its expiry while SHRT has about an hour left, so the next latest
  // valid token takes over.
  EXPECT_EQ(tokens.GetToken(s.ctx).value.token, "SHRT");
  // Without a WHERE clause this expires SHRT as well.
  qvtest::Sql(s.db, "UPDATE tokens SET expired_at = now() - interval '1 second'");
  EXPECT_TRUE(tokens.GetToken(s.ctx).err.Is(helper::ErrNoValidToken));
}

TEST(JadwalRecords, TokenRoutes) {
  REQUIRE_DB();
  qvtest::Server s;
  auto evil = qvtest::CreateAdmin(s.Database(), "EVIL");
  // Unwraps the "data" member of a reply. A status other than 200 is recorded with the body, but
  // parsing goes on.
  auto data = [&](const qvtest::HttpResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["data"];
  };
  // The value is pasted into the JSON unescaped, so it must not contain quotes or backslashes. A
  // failing ASSERT leaves only this lambda, not the test.
  auto setting = [&](const std::string& value) {
    auto r = s.Request("PATCH", "/api/v1/settings", R"([{"code":"TOKEN_EXPIRED","value":")" + value + R"("}])",
                       evil.Auth());
    ASSERT_EQ(r.status, 200) << r.body;
  };
  EXPECT_EQ(data(s.Get("/api/v1/tokens", evil.Auth())), Json::array());

  // The lifetime has to be set before each POST, as it decides the expiry of the token generated
  // there.
  setting("3600");
  EXPECT_EQ(data(s.Request("POST", "/api/v1/tokens", "", evil.Auth())), "");
  setting("not a number");  // expires at once
  data(s.Request("POST", "/api/v1/tokens", "", evil.Auth()));
  // The reply doesn't carry the token, so it is read from the table. The latest expiry is the
  // 3600-second token, because the other expired the moment it was created.
  auto long_text = qvtest::Sql(s.Database(), "SELECT token FROM tokens ORDER BY expired_at DESC LIMIT 1");
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM tokens WHERE expired_at = created_at"), "1");
  // Two exam sessions carry the long-lived token, which gives it a total_use of 2 and leaves the
  // other at 0.
  qvtest::Sql(s.Database(), "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, token, created_at, updated_at) "
                            "VALUES ('s1','p','j','" + long_text + "', now(), now()), ('s2','p2','j','" + long_text +
                                "', now(), now())");

  auto list = data(s.Get("/api/v1/tokens", evil.Auth()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["token"], long_text);
  EXPECT_EQ(list[0]["total_use"], 2);
  EXPECT_EQ(list[1]["total_use"], 0);
  EXPECT_EQ(list[1]["status"], 1);  // marked while listing; shows on the next list
  // Matches a time such as "05 Jan 26 13:45 +0700".
  std::regex layout(R"(\d\d [A-Z][a-z]{2} \d\d \d\d:\d\d [+-]\d{4})");
  for (auto& t : list) {
    EXPECT_TRUE(std::regex_match(t["token"].get<std::string>(), std::regex("[0-9A-Z-]{4}"))) << t;
    EXPECT_TRUE(std::regex_match(t["expired_at"].get<std::string>(), layout)) << t;
    EXPECT_TRUE(std::regex_match(t["created_at"].get<std::string>(), layout)) << t;
  }
  // Only this second list shows the expired token with status 0; the valid one keeps 1.
  list = data(s.Get("/api/v1/tokens", evil.Auth()));
  EXPECT_EQ(list[0]["status"], 1);
  EXPECT_EQ(list[1]["status"], 0);
}

}  // namespace integration_jadwal_records
