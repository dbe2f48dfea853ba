// Finishing an exam through the finishing helper against the real database:
// the session's timing, scoring into the result, a finish repeated and raced
// (also from two pools, as two server processes would), and the banks that
// have nothing to attain.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <thread>

#include "component/db.hpp"
#include "component/row.hpp"
#include "config/config.hpp"
#include "container/container.hpp"
#include "container/wiring.hpp"
#include "domain/errors.hpp"
#include "helper/evaluate.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "support/harness.hpp"
#include "util/ids.hpp"
#include "util/local_time.hpp"

namespace integration_finish_exam {

namespace {

// Only adds the quotes and escapes nothing, so the text must not contain a single quote itself.
// The ids, timestamps and JSON given to it here have none.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// The default of 8 connections lets the threads of a race hold transactions side by side; a test
// that wants them to queue passes 1.
std::shared_ptr<db::Pool> Pool(const std::string& name, int max_open = 8) {
  return qvtest::MustOpenPool(name, qvtest::Zone(), max_open);
}

// The repositories the finisher reads, over one pool (one server process).
container::Repository Repos(std::shared_ptr<db::Pool> pool) { return container::NewRepositories(pool, config::Config{}); }

// One exam in a database of its own, with a finisher over it. Members initialise in declaration
// order, and each step needs the one before: the database name, the pool on it, the repositories
// on the pool, the helper on the repositories. Tests then add the bank, questions, answers and
// session they need.
struct Exam {
  Exam() = default;
  Exam(const Exam&) = delete;  // the helper's clock reads this object's `now`

  std::string db = qvtest::CreateDatabase();
  std::shared_ptr<db::Pool> pool = Pool(db);
  container::Repository repo = Repos(pool);
  // The finisher's clock, fixed on a whole second: the timings compared are
  // exact whatever the machine's speed.
  util::Time now = std::chrono::floor<std::chrono::seconds>(util::Now());
  // The clock is a lambda, so moving `now` after construction changes the instant the next finish
  // sees, without building a new helper.
  std::shared_ptr<helper::EvaluateHelper> helper = helper::NewEvaluateHelper(repo, [this] { return now; });
  domain::Context ctx = domain::Context::Background();

  // The ids are drawn before any row exists, so a test can insert answers first and call Session()
  // last, though the answers already name the schedule and the participant.
  std::string bank = util::NewUUID();
  std::string jadwal = util::NewUUID();
  std::string peserta = util::NewUUID();
  std::string session = util::NewUUID();
  int n = 0;  // orders created rows

  std::string Sql(const std::string& s) { return qvtest::Sql(db, s); }
  // Each call adds one millisecond more than the last, so rows inserted in quick succession still
  // get strictly rising created_at values: the first now() + 1 ms, the second now() + 2 ms.
  std::string Stamp() { return "now() + interval '" + std::to_string(++n) + " milliseconds'"; }

  // All three arguments go into the statement as raw SQL, so that NULL can be passed. The caller
  // quotes JSON and ids itself, and `maxes` is a list of SET assignments.
  void Bank(const std::string& persen_sql, const std::string& competence_sql = "NULL",
            const std::string& maxes = "code01_max = 10") {
    Sql("INSERT INTO banksoals (id, competence_id, persen) VALUES (" + Q(bank) + "," + competence_sql + "," +
        persen_sql + ")");
    // A question type's share is divided by its max: a share of 100 with code01_max = 10 makes
    // each right single choice worth 10 points.
    Sql("UPDATE banksoals SET " + maxes + " WHERE id = " + Q(bank));
  }
  // The schedule of `lama` seconds and a running session started `ago`
  // seconds before the finisher's clock (its shadow start written to the second).
  void Session(std::int64_t lama, std::int64_t ago) {
    // Status 1 is running, for the schedule and for the session below. The full `lama` is also the
    // session's first sisa_waktu, which the finish replaces with the time really left.
    Sql("INSERT INTO jadwals (id, lama, status_ujian) VALUES (" + Q(jadwal) + "," + std::to_string(lama) + ",1)");
    // The start is computed from `now` at this call, so a test that wants a fraction of a second
    // elapsed calls Session() first and moves the clock afterwards.
    const auto start = util::FormatLocalMoment(now - std::chrono::seconds(ago));
    Sql("INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian, mulai_ujian_shadow, "
        "sisa_waktu, status_ujian, created_at) VALUES (" +
        Q(session) + "," + Q(peserta) + "," + Q(jadwal) + "," + Q(bank) + "," + Q(start) + "," + Q(start) + "," +
        std::to_string(lama) + ",1, now())");
  }
  // A question with its options: {id, text, correct}.
  std::string Question(int tipe, const std::vector<std::tuple<std::string, std::string, bool>>& options = {},
                       const std::string& item = "") {
    const std::string id = util::NewUUID();
    // Without an item the column is NULL and the question is scored by the bank's percentages.
    Sql("INSERT INTO soals (id, banksoal_id, tipe_soal, competence_item_id, created_at) VALUES (" + Q(id) + "," +
        Q(bank) + "," + std::to_string(tipe) + "," + (item.empty() ? "NULL" : Q(item)) + "," + Stamp() + ")");
    // The caller picks the option ids because a single-choice answer is stored as the id of the
    // chosen option, not as its text.
    for (const auto& [oid, text, correct] : options)
      Sql("INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, created_at) VALUES (" + Q(oid) + "," + Q(id) +
          "," + Q(text) + "," + (correct ? "true" : "false") + "," + Stamp() + ")");
    return id;
  }
  // The participant's answer row; NULL answer when `jawab` is empty.
  std::string Answer(const std::string& soal, const std::string& jawab, bool answered) {
    // Nothing checks that the question exists, which lets a test store an answer to a question
    // that is gone.
    const std::string id = util::NewUUID();
    Sql("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, "
        "created_at) VALUES (" +
        Q(id) + "," + Q(bank) + "," + Q(soal) + "," + Q(peserta) + "," + Q(jadwal) + "," +
        (jawab.empty() ? "NULL" : Q(jawab)) + "," + (answered ? "true" : "false") + "," + Stamp() + ")");
    return id;
  }
  // Single choice with the right option "<id>-R" and a wrong one "<id>-W".
  std::string Choice() {
    const std::string base = util::NewUUID();
    return Question(1, {{base + "-R", "right", true}, {base + "-W", "wrong", false}});
  }
  // The lookup's error is dropped here, so a test that must know the row exists checks its id or
  // the count from Results().
  domain::HasilUjian Result() { return repo.HasilUjianRepository->FindByUjianId(ctx, session).value; }
  domain::SiswaUjian Stored() { return repo.SiswaUjianRepository->FindById(ctx, session).value; }
  std::string Results() { return Sql("SELECT count(*) FROM hasil_ujians WHERE ujian_id = " + Q(session)); }
};

TEST(FinishExam, ScoresAnswersAndStoresTheResultWithTheSessionTiming) {
  REQUIRE_DB();
  Exam e;
  // The blank-spaces share is 0, so the maximum stays 100 and comes from the single-choice
  // questions alone.
  e.Bank(R"('{"pilihan_ganda":100,"blank_space":0}')", "NULL", "code01_max = 10, code14_max = 1");
  // Ten single-choice questions: seven right, two wrong, one left open.
  std::vector<std::string> rows;
  for (int i = 0; i < 10; ++i) {
    auto q = e.Choice();
    const std::string right = e.Sql("SELECT id FROM jawaban_soals WHERE soal_id = " + Q(q) + " AND correct");
    const std::string wrong = e.Sql("SELECT id FROM jawaban_soals WHERE soal_id = " + Q(q) + " AND NOT correct");
    // Rows 0 to 6 are right, 7 and 8 wrong, and 9 is open with a NULL answer.
    rows.push_back(i < 7 ? e.Answer(q, right, true) : i < 9 ? e.Answer(q, wrong, true) : e.Answer(q, "", false));
  }
  // An open blank-spaces question, an essay and a row whose question is gone.
  auto blank = e.Question(14, {{util::NewUUID(), R"({"0":{"id":"w","text":"x","fillable":true}})", false}});
  const auto blank_row = e.Answer(blank, "", false);
  const auto essay_row = e.Answer(e.Question(2), R"({"text":"my essay","images":[]})", true);
  const auto orphan_row = e.Answer(util::NewUUID(), "A", true);

  e.Session(3600, 600);
  // FinishExam returns an error that tests true on failure, so false here means the finish
  // succeeded.
  ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session));

  auto s = e.Stored();
  EXPECT_EQ(s.status_ujian, 3);
  // 3600 seconds of schedule less the 600 elapsed.
  EXPECT_EQ(s.sisa_waktu, 3000);
  ASSERT_TRUE(s.selesai_ujian.has_value());
  // The finish time is stored as local text; it parses back to exactly the clock's value because
  // `now` has no fraction of a second.
  auto finished_at = util::ParseLocalMoment(*s.selesai_ujian);
  ASSERT_TRUE(finished_at);
  EXPECT_EQ(*finished_at, e.now);

  auto h = e.Result();
  ASSERT_FALSE(h.id.empty());
  EXPECT_EQ(h.peserta_id, e.peserta);
  EXPECT_EQ(h.jadwal_id, e.jadwal);
  EXPECT_EQ(h.banksoal_id, e.bank);
  EXPECT_EQ(h.check_point_max, 100);
  EXPECT_EQ(h.check_point_auto, 70);
  EXPECT_EQ(h.check_point, 70);
  EXPECT_EQ(h.check_point_manual, 0);
  EXPECT_EQ(h.code01_correct, 7);
  // Two wrong answers and the open one. An open question counts both as wrong and as void, so
  // correct and wrong add up to the ten questions and void overlaps them.
  EXPECT_EQ(h.code01_wrong, 3);
  EXPECT_EQ(h.code01_void, 1);
  EXPECT_EQ(h.code01_point, 70);
  EXPECT_EQ(h.code14_wrong, 1);
  EXPECT_EQ(h.code14_void, 1);
  EXPECT_EQ(h.code14_correct, 0);
  EXPECT_EQ(h.code02_point + h.code02_correct + h.code02_wrong + h.code02_void, 0);
  EXPECT_EQ(h.duration, "10m0s");
  ASSERT_TRUE(h.created_at.has_value());

  // Scored rows written back; the essay and the orphan untouched.
  EXPECT_EQ(e.Sql("SELECT point || '/' || iscorrect || '/' || checked FROM jawaban_pesertas WHERE id = " + Q(rows[0])),
            "10/true/true");
  EXPECT_EQ(e.Sql("SELECT point || '/' || iscorrect || '/' || checked FROM jawaban_pesertas WHERE id = " + Q(rows[8])),
            "0/false/true");
  // A boolean selected alone comes back as t or f, while the concatenations above turn it into
  // true or false.
  EXPECT_EQ(e.Sql("SELECT checked FROM jawaban_pesertas WHERE id = " + Q(blank_row)), "t");
  // A NULL updated_at shows that the finish did not write the row at all, rather than writing the
  // same values back.
  EXPECT_EQ(e.Sql("SELECT updated_at IS NULL FROM jawaban_pesertas WHERE id = " + Q(essay_row)), "t");
  EXPECT_EQ(e.Sql("SELECT checked FROM jawaban_pesertas WHERE id = " + Q(essay_row)), "f");
  EXPECT_EQ(e.Sql("SELECT checked FROM jawaban_pesertas WHERE id = " + Q(orphan_row)), "f");
  EXPECT_EQ(e.Sql("SELECT jawab FROM jawaban_pesertas WHERE id = " + Q(essay_row)),
            R"({"text":"my essay","images":[]})");
}

TEST(FinishExam, RemainingTimeCutsAndDurationRounds) {
  REQUIRE_DB();
  struct Case {
    const char* what;
    std::int64_t lama, elapsed;
    // Added to the clock once the session start is stored.
    double fraction;  // of a second past `elapsed` at the finish
    bool unreadable_start;
    std::int64_t sisa_waktu;
    const char* duration;
    // Negative means the schedule is not paused.
    std::int64_t paused_ago = -1;  // the schedule paused this many seconds before the finish
  };
  // Time left is `lama` less the elapsed seconds cut to whole ones, never below zero: 59.5 s
  // counts as 59, so 3600 - 59 = 3541. The duration rounds instead, giving 60 s, and is not capped
  // by the schedule, so 630 s reads 10m30s. Work stops counting when a pause begins: started 25 s
  // ago and paused 20 s ago leaves 5 s worked and 595 of 600 left.
  const Case cases[] = {
      {"30 seconds past the schedule's duration: nothing left", 600, 630, 0.0, false, 0, "10m30s"},
      {"59.5 seconds in: 3541 seconds left (cut), duration 1m0s (rounded)", 3600, 59, 0.5, false, 3541, "1m0s"},
      {"a start that cannot be read: no time left; the duration reads 0s", 600, 0, 0.0, true, 0, "0s"},
      {"finished 20 s into a pause after 5 s of work: the pause is not working time", 600, 25, 0.0, false, 595,
       "5s", 20},
      {"started 999 s after the pause began (a start that raced the pause), finished during the pause: "
       "nothing worked, the whole exam left",
       3600, 1000, 0.0, false, 3600, "0s", 1999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exam e;
    e.Bank(R"('{"pilihan_ganda":100}')");
    e.Session(c.lama, c.elapsed);
    e.now += std::chrono::duration_cast<util::Time::duration>(std::chrono::duration<double>(c.fraction));
    if (c.unreadable_start) e.Sql("UPDATE siswa_ujians SET mulai_ujian_shadow = 'soon' WHERE id = " + Q(e.session));
    // Status 8 with paused_at marks the paused schedule. The pause is counted back from the clock
    // after the fraction was added, that is, from the finish instant.
    if (c.paused_ago >= 0)
      e.Sql("UPDATE jadwals SET status_ujian = 8, paused_at = " +
            Q(util::FormatRFC3339(e.now - std::chrono::seconds(c.paused_ago))) + " WHERE id = " + Q(e.jadwal));
    ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session));
    EXPECT_EQ(e.Stored().sisa_waktu, c.sisa_waktu);
    EXPECT_EQ(e.Result().duration, c.duration);
  }
}

TEST(FinishExam, RepeatedFinishWritesNothing) {
  REQUIRE_DB();
  Exam e;
  e.Bank(R"('{"pilihan_ganda":100}')");
  auto q = e.Choice();
  e.Answer(q, "", false);
  e.Session(3600, 100);
  ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session));
  const auto first = e.Stored();
  const auto result = e.Result();
  // No WHERE is needed, as this database holds a single answer row. Scoring it again would replace
  // the 42.
  e.Sql("UPDATE jawaban_pesertas SET point = 42");  // a later correction must survive
  e.now += std::chrono::seconds(2);  // a second finish would write another finish time
  ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session));
  EXPECT_EQ(e.Results(), "1");
  EXPECT_EQ(e.Stored().selesai_ujian, first.selesai_ujian);
  EXPECT_EQ(e.Result().id, result.id);
  EXPECT_EQ(e.Sql("SELECT point FROM jawaban_pesertas"), "42");
}

TEST(FinishExam, RacedFinishesLeaveOneResult) {
  REQUIRE_DB();
  Exam e;
  e.Bank(R"('{"pilihan_ganda":100}')");
  // "x" is no option's id, so all twenty answers are wrong.
  for (int i = 0; i < 20; ++i) e.Answer(e.Choice(), "x", true);
  e.Session(3600, 100);
  // A second pool and helper: another server process on the same database.
  auto other = helper::NewEvaluateHelper(Repos(Pool(e.db)));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Odd threads use the second process's helper and even ones the first, four each, so the
      // race runs within a pool as well as between pools.
      auto& h = i % 2 ? other : e.helper;
      // A finisher that loses the race must also report success, so any error counts as a failure.
      if (auto err = h->FinishExam(e.ctx, e.session)) {
        ++failures;
        ADD_FAILURE() << err.Text();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(e.Results(), "1");
  EXPECT_EQ(e.Stored().status_ujian, 3);
  // Twenty, not a multiple of it: the answers were counted once.
  EXPECT_EQ(e.Result().code01_wrong, 20);
}

TEST(FinishExam, ScoresAnAnswerWrittenWhileItWaitsForTheSession) {
  REQUIRE_DB();
  Exam e;
  e.Bank(R"('{"pilihan_ganda":100}')", "NULL", "code01_max = 1");
  auto q = e.Choice();
  const std::string right = e.Sql("SELECT id FROM jawaban_soals WHERE soal_id = " + Q(q) + " AND correct");
  const std::string row = e.Answer(q, "", false);
  e.Session(3600, 10);
  // A pupil's answer in flight: it holds the session the way the guarded
  // answer write does, and commits only after the finish has started.
  auto pupil = e.pool->Begin(e.ctx);
  ASSERT_TRUE(pupil.ok());
  // FOR SHARE conflicts with an update of the row or a FOR UPDATE on it, so a finish that locks
  // the session has to wait until this transaction ends.
  ASSERT_TRUE(pupil.value.Query("SELECT id FROM siswa_ujians WHERE id = $1 FOR SHARE", db::P(e.session)).ok());
  // Until the commit other connections still see the NULL answer. A finish that read the answers
  // before it held the session would score this one as open.
  ASSERT_TRUE(pupil.value.Exec("UPDATE jawaban_pesertas SET jawab = $1, answered = true WHERE id = $2",
                               db::P(right, row))
                  .ok());
  // Runs on its own thread, since the call blocks until the commit below, which this thread has to
  // make.
  auto finish = std::async(std::launch::async, [&] { return e.helper->FinishExam(e.ctx, e.session); });
  // Commit only once the finish waits for the session's lock.
  bool waiting = false;
  // Polls for about a minute at most, 1200 rounds of 50 ms plus the queries' own time.
  for (int i = 0; i < 1200 && !waiting; ++i) {
    // Limited to the current database, which belongs to this test alone, so lock waits of tests
    // elsewhere on the server do not count.
    waiting = e.Sql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                    "wait_event_type = 'Lock'") != "0";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An EXPECT, so that the commit still runs after a failure. Returning here would destroy the
  // future first, and its destructor waits for a finish that is itself waiting for the lock
  // `pupil` still holds.
  EXPECT_TRUE(waiting) << "the finish never waited for the session";
  ASSERT_FALSE(pupil.value.Commit());
  ASSERT_FALSE(finish.get());
  auto h = e.Result();
  EXPECT_EQ(h.code01_correct, 1);
  // One right answer with code01_max = 1 earns the whole share of 100.
  EXPECT_EQ(h.check_point, 100);
  EXPECT_EQ(e.Sql("SELECT jawab FROM jawaban_pesertas WHERE id = " + Q(row)), right);
}

TEST(FinishExam, NeedsOnlyOneConnectionAtATime) {
  REQUIRE_DB();
  Exam e;
  e.Bank(R"('{"pilihan_ganda":100}')");
  e.Answer(e.Choice(), "x", true);
  e.Session(3600, 100);
  // One connection for the whole process: a finish that read on the pool
  // while holding its transaction would wait for itself until the deadline.
  auto tight = helper::NewEvaluateHelper(Repos(Pool(e.db, 1)));
  std::vector<std::thread> threads;
  // Three finishes queue for the single connection. The timeout turns a finish that blocks itself
  // into an error instead of a hung test.
  for (int i = 0; i < 3; ++i)
    threads.emplace_back(
        [&] { EXPECT_FALSE(tight->FinishExam(e.ctx.WithTimeout(std::chrono::seconds(5)), e.session)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(e.Results(), "1");
}

TEST(FinishExam, BankWithNothingToAttainStillFinishes) {
  REQUIRE_DB();
  // No shares at all, a share of zero and text that is not JSON must all lead to a maximum of 0.
  // The strings are SQL, hence the inner quotes.
  for (const char* persen : {"NULL", R"('{"pilihan_ganda":0}')", "'not json'"}) {
    Exam e;
    e.Bank(persen);
    auto q = e.Choice();
    e.Answer(q, e.Sql("SELECT id FROM jawaban_soals WHERE soal_id = " + Q(q) + " AND correct"), true);
    e.Session(3600, 10);
    ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session)) << persen;
    auto h = e.Result();
    ASSERT_FALSE(h.id.empty()) << persen;
    EXPECT_EQ(h.check_point_max, 0);
    // The check point is the points earned as a percentage of the maximum; with a maximum of 0 it
    // is stored as 0.
    EXPECT_EQ(h.check_point, 0);
    EXPECT_EQ(h.check_point_auto, 0);
    EXPECT_EQ(h.code01_wrong, 1);  // with no share the answer is not counted correct
    EXPECT_EQ(e.Stored().status_ujian, 3);
  }
}

TEST(FinishExam, CompetenceBankScoresItsItemsAndOthersByPercent) {
  REQUIRE_DB();
  Exam e;
  const std::string comp = util::NewUUID(), item = util::NewUUID(), foreign = util::NewUUID();
  // The bank's own item gives 5 points for a right answer, -1 for a wrong one, and covers 2
  // questions. The foreign item belongs to another competence, so its 50 points must show up
  // nowhere.
  e.Sql("INSERT INTO competence_items (id, competence_id, point, total_soal, wrong_point, created_at) VALUES (" +
        Q(item) + "," + Q(comp) + ",5,2,-1,now()), (" + Q(foreign) + ",'other-comp',50,1,0,now())");
  e.Bank(R"('{"pilihan_ganda":40}')", Q(comp), "code01_max = 4");
  auto mine = e.Question(1, {{"A1", "a", true}, {"B1", "b", false}}, item);
  auto wrong = e.Question(1, {{"A2", "a", true}, {"B2", "b", false}}, item);
  // Its item is not of the bank's competence, so this question falls back to the percentage share.
  auto theirs = e.Question(1, {{"A3", "a", true}}, foreign);
  e.Answer(mine, "A1", true);
  e.Answer(wrong, "B2", true);
  e.Answer(theirs, "A3", true);
  e.Session(3600, 10);
  ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session));
  auto h = e.Result();
  EXPECT_EQ(h.check_point_max, 10);           // 5 x 2 of the bank's own competence
  EXPECT_EQ(h.check_point_auto, 5 - 1 + 10);  // item points, wrong point, 40 / 4 by percent
  // 14 points of 10 is 140 percent: the percentage points add to the score but not to the maximum,
  // and the result is not capped at 100.
  EXPECT_DOUBLE_EQ(h.check_point, 140);
  // "A1" by its item and "A3" by percent.
  EXPECT_EQ(h.code01_correct, 2);
  EXPECT_EQ(h.code01_wrong, 1);
}

TEST(FinishExam, ExistingResultOrMissingRecords) {
  REQUIRE_DB();
  {
    // Another finisher's result is already there: success, nothing changes.
    Exam e;
    e.Bank(R"('{"pilihan_ganda":100}')");
    e.Answer(e.Choice(), "", false);
    e.Session(3600, 10);
    domain::HasilUjian before;
    before.id = util::NewUUID();
    before.ujian_id = e.session;
    before.duration = "1s";
    ASSERT_FALSE(e.repo.HasilUjianRepository->Save(e.ctx, before));
    ASSERT_FALSE(e.helper->FinishExam(e.ctx, e.session));
    EXPECT_EQ(e.Results(), "1");
    EXPECT_EQ(e.Result().id, before.id);
    // The result found stops the finish before it writes anything, so the session also keeps its
    // running status.
    EXPECT_EQ(e.Stored().status_ujian, 1);
    EXPECT_EQ(e.Sql("SELECT checked FROM jawaban_pesertas"), "f");
  }
  {
    Exam e;
    EXPECT_TRUE(e.helper->FinishExam(e.ctx, "no-such-session").Is(domain::ErrUjianNotFound));
    e.Bank("NULL");
    e.Session(60, 0);
    // A session whose schedule is gone gives the same error as an unknown session, and stays
    // running.
    e.Sql("DELETE FROM jadwals");
    EXPECT_TRUE(e.helper->FinishExam(e.ctx, e.session).Is(domain::ErrUjianNotFound));
    EXPECT_EQ(e.Stored().status_ujian, 1);
  }
}

}  // namespace

}  // namespace integration_finish_exam
