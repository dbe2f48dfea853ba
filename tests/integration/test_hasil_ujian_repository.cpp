// Exam results through their repository against the real database: every
// column round trip, one result per session, refused non-finite points and
// the filtered, paged list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "component/db.hpp"
#include "container/container.hpp"
#include "domain/hasil_ujian.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "service/hasil_ujian_peserta.hpp"
#include "support/harness.hpp"
#include "util/ids.hpp"
#include "util/json_record.hpp"

namespace integration_hasil_ujian_repository {

namespace {

// The base class is built before this member, so pool exists when the repository is made from it.
// Rows written through repo and statements run with qvtest::Sql on db meet in the same database.
struct Store : qvtest::Store {
  std::shared_ptr<repository::HasilUjianRepository> repo = repository::NewHasilUjianRepository(pool);
};

// Builds a result without saving it. Each call draws a new id and a new ujian_id, so two results
// of one schedule and participant still count as separate sessions; a test that wants a clash must
// copy ujian_id itself. The creation time is 1 March 2026, 00:00 plus minute, which lets a test
// fix the newest-first order.
domain::HasilUjian Result(const std::string& jadwal, const std::string& peserta, int minute = 0) {
  domain::HasilUjian h;
  h.id = util::NewUUID();
  h.ujian_id = util::NewUUID();
  h.banksoal_id = "bank-1";
  h.peserta_id = peserta;
  h.jadwal_id = jadwal;
  h.created_at = util::Time(std::chrono::sys_days(std::chrono::year{2026} / 3 / 1)) + std::chrono::minutes(minute);
  h.updated_at = h.created_at;
  return h;
}

TEST(HasilUjianRepository, StoresEveryColumnAndOneResultPerSession) {
  REQUIRE_DB();
  Store st;
  auto h = Result("jadwal-1", "peserta-1");
  h.check_point_max = 100;
  h.check_point = 70.5;
  h.check_point_auto = 70.25;
  h.check_point_manual = 0.25;
  // Every column gets its own value, so two swapped columns would show: type 3 holds 3, 103, 3.125
  // and 203. The fraction .125 is exact in binary, so the points can be compared without a
  // tolerance.
  for (int t = 1; t <= 16; ++t) {
    // The columns come back as pointers into h, so the writes below fill the record itself.
    auto c = domain::TypeColumns(h, t);
    *c.correct = t;
    *c.wrong = 100 + t;
    *c.point = t + 0.125;
    *c.void_ = 200 + t;
  }
  h.duration = "1h2m5s";
  // A returned error tests true when something failed, so ASSERT_FALSE here means the row was
  // saved.
  ASSERT_FALSE(st.repo->Save(st.ctx, h));

  auto got = st.repo->FindByUjianId(st.ctx, h.ujian_id);
  ASSERT_TRUE(got.ok()) << got.err.Text();
  // Comparing the JSON text of both records checks all the fields it carries at once, the
  // timestamps included.
  EXPECT_EQ(util::Dump(util::ToJson(got.value)), util::Dump(util::ToJson(h)));
  auto by_id = st.repo->FindById(st.ctx, h.id);
  ASSERT_TRUE(by_id.ok());
  EXPECT_EQ(by_id.value.ujian_id, h.ujian_id);

  // The per-type keys stand grouped by type.
  auto json = util::Dump(util::ToJson(h));
  EXPECT_NE(json.find(R"("code01_correct":1,"code01_wrong":101,"code01_point":1.125,"code01_void":201,"code02_correct")"),
            std::string::npos)
      << json;

  // A second result for the same session is refused by the database.
  auto again = Result("jadwal-1", "peserta-1");
  // Only the session is copied; the id stays new, so the refusal cannot come from the primary key.
  again.ujian_id = h.ujian_id;
  auto err = st.repo->Save(st.ctx, again);
  ASSERT_TRUE(err);
  EXPECT_TRUE(repository::IsDuplicateResult(err)) << err.Text();
  EXPECT_FALSE(repository::IsDuplicateResult(domain::Error::New("other")));

  // Update writes every column back; a missing id changes nothing.
  h.check_point_manual = 5;
  h.code02_point = 5;
  ASSERT_FALSE(st.repo->Update(st.ctx, h));
  EXPECT_EQ(st.repo->FindById(st.ctx, h.id).value.code02_point, 5);
  auto ghost = Result("x", "y");
  EXPECT_FALSE(st.repo->Update(st.ctx, ghost));

  // Nothing found: the empty record, no failure; deleting nothing succeeds.
  auto none = st.repo->FindByUjianId(st.ctx, "no-such-session");
  ASSERT_TRUE(none.ok());
  // ok() is true for a missing row too, so an empty id is the sign that nothing was found.
  EXPECT_EQ(none.value.id, "");
  EXPECT_FALSE(st.repo->DeleteByUjianId(st.ctx, "no-such-session"));
  ASSERT_FALSE(st.repo->DeleteByUjianId(st.ctx, h.ujian_id));
  EXPECT_EQ(st.repo->FindByUjianId(st.ctx, h.ujian_id).value.id, "");
}

TEST(HasilUjianRepository, RefusesPointsThatAreNotFinite) {
  REQUIRE_DB();
  Store st;
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto h = Result("jadwal-1", "peserta-1");
    h.check_point = bad;
    EXPECT_TRUE(st.repo->Save(st.ctx, h));
    h.check_point = 0;
    // The negation also brings in minus infinity on the second round, in a per-type column this
    // time.
    h.code07_point = -bad;
    EXPECT_TRUE(st.repo->Save(st.ctx, h));
    h.code07_point = 0;
    // The same id and session are saved after two refusals. Had either refused save left a row,
    // this one would fail as a duplicate.
    ASSERT_FALSE(st.repo->Save(st.ctx, h));
    h.check_point_max = bad;
    EXPECT_TRUE(st.repo->Update(st.ctx, h));
    // The refused update left the stored value at 0, although h itself still holds the bad number.
    EXPECT_EQ(st.repo->FindById(st.ctx, h.id).value.check_point_max, 0);
  }
  // PostgreSQL treats NaN as equal to itself, so a plain = finds such rows.
  EXPECT_EQ(qvtest::Sql(st.db, "SELECT count(*) FROM hasil_ujians WHERE check_point = 'NaN' OR "
                               "check_point_max = 'NaN' OR code07_point = '-Infinity'"),
            "0");
}

TEST(HasilUjianRepository, ListsFilteredPagedNewestFirst) {
  REQUIRE_DB();
  Store st;
  // Participant p0 is made at minute 0 and p39 at minute 39, so the number in the name gives the
  // age.
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(st.repo->Save(st.ctx, Result("jadwal-A", "p" + std::to_string(i), i)));
  ASSERT_FALSE(st.repo->Save(st.ctx, Result("jadwal-B", "p0", 100)));

  dto::QueryHasilUjian q;
  q.JadwalId = "jadwal-A";
  // Page 2 at 35 a page starts at row (2 - 1) * 35 + 1 = 36 and holds the remaining 5 of 40 rows,
  // p4 down to p0.
  q.pagination = {2, 35};
  auto page = st.repo->Paginate(st.ctx, q);
  ASSERT_TRUE(page.ok()) << page.err.Text();
  EXPECT_EQ(page.value.from, 36);
  EXPECT_EQ(page.value.to, 5);
  EXPECT_EQ(page.value.last_page, 2);
  EXPECT_EQ(page.value.total, 40);
  ASSERT_EQ(page.value.data.size(), 5u);
  EXPECT_EQ(page.value.data.front().peserta_id, "p4");  // newest first: p39 .. p0
  EXPECT_EQ(page.value.data.back().peserta_id, "p0");

  // p1 is in both listed groups: shown once and counted once.
  qvtest::Sql(st.db, "INSERT INTO group_members (id, group_id, student_id) VALUES "
                     "('m1','g1','p1'),('m2','g2','p1'),('m3','g1','p2'),('m4','g3','p3')");
  // The schedule filter set above still applies. The groups match three memberships, p1 twice and
  // p2 once, so a plain join would count 3 instead of 2.
  q.GroupIds = {"g1", "g2"};
  q.pagination = {1, 35};
  page = st.repo->Paginate(st.ctx, q);
  ASSERT_TRUE(page.ok()) << page.err.Text();
  EXPECT_EQ(page.value.total, 2);
  ASSERT_EQ(page.value.data.size(), 2u);
  EXPECT_EQ(page.value.data[0].peserta_id, "p2");
  EXPECT_EQ(page.value.data[1].peserta_id, "p1");
  auto all = st.repo->Find(st.ctx, q);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value.size(), 2u);

  // Departments through the participants.
  qvtest::Sql(st.db, "INSERT INTO pesertas (id, no_ujian, jurusan_id) VALUES ('p1','n1','ipa'),('p2','n2','ips'),"
                     "('p5','n5','ipa')");
  // Filters narrow each other: the groups leave p1 and p2, the department has p1 and p5, and only
  // p1 is in both.
  q.JurusanIds = {"ipa"};
  all = st.repo->Find(st.ctx, q);
  ASSERT_TRUE(all.ok()) << all.err.Text();
  ASSERT_EQ(all.value.size(), 1u);
  EXPECT_EQ(all.value[0].peserta_id, "p1");
  q.GroupIds.clear();
  all = st.repo->Find(st.ctx, q);
  ASSERT_EQ(all.value.size(), 2u);  // p5 and p1, newest first
  EXPECT_EQ(all.value[0].peserta_id, "p5");

  auto by_jadwal = st.repo->FindByJadwalId(st.ctx, "jadwal-B");
  ASSERT_TRUE(by_jadwal.ok());
  EXPECT_EQ(by_jadwal.value.size(), 1u);
  // This lookup crosses schedules: p0 has a result in both and p1 has one, which makes 3.
  auto by_peserta = st.repo->FindByPesertaIds(st.ctx, {"p0", "p1"});
  ASSERT_TRUE(by_peserta.ok());
  EXPECT_EQ(by_peserta.value.size(), 3u);

  ASSERT_FALSE(st.repo->DeleteAll(st.ctx));
  EXPECT_EQ(qvtest::Sql(st.db, "SELECT count(*) FROM hasil_ujians"), "0");
}

TEST(HasilUjianPeserta, ListsResultsOfViewableSchedules) {
  REQUIRE_DB();
  Store st;
  container::Repository repo;
  // The service reads through the same repository that the test saves with.
  repo.HasilUjianRepository = st.repo;
  repo.JadwalRepository = repository::NewJadwalRepository(st.pool);
  auto svc = service::NewHasilUjianPesertaService(repo);

  auto none = svc->Index(st.ctx, "p1");
  ASSERT_TRUE(none.ok()) << none.err.Text();
  EXPECT_TRUE(none.value.empty());

  qvtest::Sql(st.db, "INSERT INTO jadwals (id, alias, view_result) VALUES ('j-open','Matematika',true),"
                     "('j-closed','Fisika',false)");
  auto a = Result("j-open", "p1", 1);
  a.check_point = 72.5;
  auto b = Result("j-open", "p1", 2);  // a second session of the same schedule
  b.check_point = 10;
  auto c = Result("j-closed", "p1", 3);
  // No schedule row exists for j-gone, so this result must stay out of the list, as must c with
  // its closed schedule and the one of p2. That leaves a and b.
  auto d = Result("j-gone", "p1", 4);
  auto other = Result("j-open", "p2", 5);
  for (const auto& h : {a, b, c, d, other}) ASSERT_FALSE(st.repo->Save(st.ctx, h));

  auto got = svc->Index(st.ctx, "p1");
  ASSERT_TRUE(got.ok()) << got.err.Text();
  ASSERT_EQ(got.value.size(), 2u);
  // Keyed by id because the order of the lines is not checked here.
  std::map<std::string, double> by_id;
  for (const auto& line : got.value) {
    EXPECT_EQ(line.ujian, "Matematika");
    by_id[line.id] = line.check_point;
  }
  EXPECT_EQ(by_id[a.id], 72.5);
  EXPECT_EQ(by_id[b.id], 10);
  // The first seven characters show that id is the first key and is written as a string.
  EXPECT_EQ(util::Dump(util::ToJson(got.value[0])).substr(0, 7), R"({"id":")");

  // Switching the schedule's results on lists them at the next call.
  qvtest::Sql(st.db, "UPDATE jadwals SET view_result = true WHERE id = 'j-closed'");
  // The third line is c; d still has no schedule and stays out.
  EXPECT_EQ(svc->Index(st.ctx, "p1").value.size(), 3u);
}

// Zero units after the first one shown are kept (600 gives 10m0s), hours do not roll over into
// days (90000 gives 25h0m0s), and a negative duration carries one sign in front. For 3725 the
// parts are 1 * 3600 + 2 * 60 + 5.
TEST(HasilUjianRecord, DurationText) {
  struct Case {
    std::int64_t s;
    const char* want;
  } cases[] = {{3725, "1h2m5s"}, {65, "1m5s"}, {9, "9s"}, {0, "0s"}, {600, "10m0s"},
               {3600, "1h0m0s"}, {90000, "25h0m0s"}, {-65, "-1m5s"}};
  for (const auto& c : cases) EXPECT_EQ(domain::DurationText(c.s), c.want) << c.s;
}

}  // namespace

}  // namespace integration_hasil_ujian_repository
