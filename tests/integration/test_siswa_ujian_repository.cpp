// Exam-session repository over a test database: the conditional writes that
// keep a finished session finished, and the administrators' page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "component/db.hpp"
#include "repository/siswa_ujian.hpp"
#include "support/harness.hpp"
#include "util/local_time.hpp"

namespace integration_siswa_ujian_repository {

namespace {

// Session() saves a row and returns the copy it was made from. Tests change that copy and hand it
// to a conditional write, so the copy and the stored row can disagree on purpose.
struct Store : qvtest::Store {
  std::shared_ptr<repository::SiswaUjianRepository> repo = repository::NewSiswaUjianRepository(pool);

  domain::SiswaUjian Session(const std::string& id, const std::string& pid, const std::string& jid, int status) {
    domain::SiswaUjian s;
    s.id = id;
    s.peserta_id = pid;
    s.jadwal_id = jid;
    s.status_ujian = status;
    s.last_part = 1;
    s.created_at = s.updated_at = util::Now();
    // Save returns an error that tests true on failure, so false means the row was stored.
    EXPECT_FALSE(repo->Save(ctx, s));
    return s;
  }
};

}  // namespace

TEST(SiswaUjianRepository, WritesNeverReopenAFinishedSession) {
  REQUIRE_DB();
  Store st;
  auto done = st.Session("done", "p", "j", 3);
  // Only the copy goes back to status 1; the stored row still says 3. This is what a writer
  // holding outdated data would send.
  done.status_ujian = 1;
  done.last_part = 2;
  done.transition_state = true;
  auto part = st.repo->UpdatePart(st.ctx, done);
  // ok() tells whether the statement ran, value whether it changed the session. A refused write is
  // therefore no error, and callers have to look at both.
  ASSERT_TRUE(part.ok());
  EXPECT_FALSE(part.value);
  auto start = st.repo->UpdateStart(st.ctx, done);
  ASSERT_TRUE(start.ok());
  EXPECT_FALSE(start.value);
  auto back = st.repo->FindById(st.ctx, "done");
  EXPECT_EQ(back.value.status_ujian, 3);
  EXPECT_EQ(back.value.last_part, 1);
  EXPECT_FALSE(back.value.transition_state);

  // One session per pupil and schedule.
  auto again = st.Session("other", "p2", "j", 0);
  // The new id does not help: the clash is on pupil p2 with schedule j, and it comes back as value
  // false, not as an error.
  again.id = "other-2";
  auto dup = st.repo->SaveIfAbsent(st.ctx, again);
  ASSERT_TRUE(dup.ok()) << dup.err.Text();
  EXPECT_FALSE(dup.value);
  EXPECT_TRUE(st.repo->FindById(st.ctx, "unknown").value.id.empty());
}

// A session starts only while its schedule is active, and a pause under way
// is waited for: a start and a pause are ordered by the schedule's row.
TEST(SiswaUjianRepository, AStartNeedsAnActiveScheduleAndWaitsForAPause) {
  REQUIRE_DB();
  Store st;
  st.Sql("INSERT INTO jadwals (id, status_ujian, created_at) VALUES ('active', 1, now()), ('paused', 8, now())");
  // Each call enrols a pupil of its own, "p-" plus the session id, so the rule of one session per
  // pupil and schedule does not interfere.
  auto start = [&](const std::string& id, const std::string& jid) {
    auto s = st.Session(id, "p-" + id, jid, 0);
    s.status_ujian = 1;
    s.mulai_ujian = s.mulai_ujian_shadow = util::FormatLocalMoment(util::Now());
    return st.repo->UpdateStart(st.ctx, s);
  };
  auto paused = start("s-paused", "paused");
  ASSERT_TRUE(paused.ok()) << paused.err.Text();
  EXPECT_FALSE(paused.value);
  EXPECT_EQ(st.Sql("SELECT status_ujian FROM siswa_ujians WHERE id = 's-paused'"), "0");

  // A pause that has changed the row but not committed: the start waits for it.
  auto other = qvtest::MustOpenPool(st.db);
  auto tx = other->Begin(st.ctx);
  ASSERT_TRUE(tx.ok());
  // The uncommitted update holds the row lock on the schedule until Commit, and it runs on a pool
  // separate from the one the start uses.
  ASSERT_TRUE(tx.value.Exec("UPDATE jadwals SET status_ujian = 8, paused_at = now() WHERE id = 'active'", {}).ok());
  auto waiting = std::async(std::launch::async, [&] { return start("s-race", "active"); });
  // Committing before the start is blocked would only test a schedule already paused. Waiting for
  // one lock waiter makes sure the start is really held up by the pause.
  ASSERT_TRUE(qvtest::WaitForLockWaiters(st.db, 1));
  ASSERT_FALSE(tx.value.Commit());
  auto raced = waiting.get();
  ASSERT_TRUE(raced.ok()) << raced.err.Text();
  EXPECT_FALSE(raced.value) << "a session started after the pause";
  EXPECT_EQ(st.Sql("SELECT status_ujian FROM siswa_ujians WHERE id = 's-race'"), "0");

  // The same schedule accepts a start once its status is 1 again, so the refusal above came from
  // the pause.
  st.Sql("UPDATE jadwals SET status_ujian = 1 WHERE id = 'active'");
  auto resumed = start("s-active", "active");
  ASSERT_TRUE(resumed.ok());
  EXPECT_TRUE(resumed.value);
}

TEST(SiswaUjianRepository, AdministratorsPage) {
  REQUIRE_DB();
  Store st;
  for (int i = 0; i < 40; ++i) st.Session("s" + std::to_string(i), "p" + std::to_string(i), "j", i < 3 ? 1 : 0);
  st.Session("elsewhere", "p0", "k", 1);
  // Only p1 to p3 get a pupil row, so a total of 40 further down also shows that sessions without
  // one are still listed.
  qvtest::Sql(st.db, "INSERT INTO pesertas (id, no_ujian) VALUES ('p1', 'A-001'), ('p2', 'A-002'), ('p3', 'B-003')");
  qvtest::Sql(st.db, "INSERT INTO group_members (id, group_id, student_id) VALUES ('m1', 'g1', 'p1'), "
                     "('m2', 'g2', 'p1'), ('m3', 'g1', 'p5')");

  domain::QuerySiswaUjian q;
  q.JadwalId = "j";
  q.perPage = 35;
  q.Status = 1;
  auto running = st.repo->Paginate(st.ctx, q);
  ASSERT_TRUE(running.ok()) << running.err.Text();
  EXPECT_EQ(running.value.total, 3);
  EXPECT_EQ(running.value.last_page, 1);

  q.Status = -1;
  q.page = 2;
  // With 35 rows a page, 40 sessions leave rows 36 to 40, five in all, for page 2. Status -1 lifts
  // the status filter, and the session in schedule k is not counted.
  auto p2 = st.repo->Paginate(st.ctx, q);
  EXPECT_EQ(p2.value.total, 40);
  EXPECT_EQ(p2.value.from, 36);
  EXPECT_EQ(p2.value.to, 40);
  EXPECT_EQ(p2.value.data.size(), 5u);

  q.page = 1;
  q.GroupId = {"g1", "g2"};
  auto groups = st.repo->Paginate(st.ctx, q);
  EXPECT_EQ(groups.value.total, 2);  // p1 once although in both groups, and p5
  q.GroupId.clear();
  q.Peserta = "A-00";
  EXPECT_EQ(st.repo->Paginate(st.ctx, q).value.total, 2);
  // An empty schedule id matches no session at all; it does not mean every schedule.
  q.JadwalId = "";
  EXPECT_EQ(st.repo->Paginate(st.ctx, q).value.total, 0);
}

}  // namespace integration_siswa_ujian_repository
