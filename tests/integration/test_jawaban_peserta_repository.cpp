// Answer-sheet rows through their repository against the real database: one
// insert per paper, sheet order, ownership of single-row reads, the partial
// reset and the paper-code look-up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "component/db.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "support/harness.hpp"
#include "util/ids.hpp"

namespace integration_jawaban_peserta_repository {

namespace {

// Builds answer rows with controlled creation times, saves them in one call and checks what each
// query selects and how it orders the result. `Sheet` adds the repository to the shared store, and
// its `Row` makes rows whose offset fixes both their time and their question id, so an expected
// order can be read off the offsets. Tests override single fields where a query filters on them.
// Sessions and questions that the queries join are inserted with plain SQL, and the transaction
// reads run only after the rows have been saved.
struct Sheet : qvtest::Store {
  std::shared_ptr<repository::JawabanPesertaRepository> repo = repository::NewJawabanPesertaRepository(pool);

  // A row at `offset` microseconds after a fixed base.
  static domain::JawabanPeserta Row(const std::string& peserta, const std::string& jadwal, std::int64_t part,
                                    int offset, std::optional<std::string> paper_code = std::nullopt) {
    // Static, so the clock is read once for the whole process. Rows from separate calls then
    // differ only by their offsets; a fresh reading per call would mix in the time of the call.
    static const util::Time base = util::Now();
    domain::JawabanPeserta r;
    r.id = util::NewUUID();
    r.banksoal_id = "bank-1";
    // Offset 2 gives "soal-2", which lets a test recognise a row's place by its question. Tests
    // that need several answers to one question overwrite this.
    r.soal_id = "soal-" + std::to_string(offset);
    r.peserta_id = peserta;
    r.jadwal_id = jadwal;
    r.jawab = "0";
    r.part = part;
    r.paper_code = std::move(paper_code);
    r.created_at = base + std::chrono::microseconds(offset);
    r.updated_at = r.created_at;
    return r;
  }
};

TEST(JawabanPesertaRepository, PaperInOneInsertReadPerPartInSheetOrder) {
  REQUIRE_DB();
  Sheet s;
  // Built out of order on purpose: the sheet order is created_at, not insert order.
  std::vector<domain::JawabanPeserta> rows = {Sheet::Row("p1", "j1", 2, 5), Sheet::Row("p1", "j1", 1, 0),
                                              Sheet::Row("p1", "j1", 1, 2), Sheet::Row("p1", "j1", 1, 1),
                                              Sheet::Row("p2", "j1", 1, 3)};
  ASSERT_FALSE(s.repo->SaveAll(s.ctx, rows));

  auto part1 = s.repo->FindByPesertaIdAndJadwalIdAndPart(s.ctx, "p1", "j1", 1);
  ASSERT_TRUE(part1.ok());
  // Offsets 0, 1 and 2. Offset 3 belongs to p2, and offset 5 is in part 2.
  ASSERT_EQ(part1.value.size(), 3u);
  EXPECT_EQ(part1.value[0].soal_id, "soal-0");
  EXPECT_EQ(part1.value[1].soal_id, "soal-1");
  EXPECT_EQ(part1.value[2].soal_id, "soal-2");
  EXPECT_EQ(part1.value[0].jawab, std::optional<std::string>("0"));

  auto all = s.repo->FindByPesertaIdAndJadwalId(s.ctx, "p1", "j1");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.value.size(), 4u);
  // Across parts the order is still by time, so the row at offset 5 comes last although it was
  // first in the insert.
  EXPECT_EQ(all.value.back().part, 2);

  auto mine = s.repo->FindByIdAndPesertaId(s.ctx, rows[0].id, "p1");
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(mine.value.id, rows[0].id);
  // Another participant's row reads as no row at all.
  auto theirs = s.repo->FindByIdAndPesertaId(s.ctx, rows[4].id, "p1");
  ASSERT_TRUE(theirs.ok());
  EXPECT_TRUE(theirs.value.id.empty());

  auto some = s.repo->FindByJadwalIdAndPesertaIds(s.ctx, "j1", {"p2"});
  ASSERT_TRUE(some.ok());
  ASSERT_EQ(some.value.size(), 1u);
  EXPECT_EQ(some.value[0].peserta_id, "p2");
  // An empty participant list selects nobody, rather than dropping the filter and returning the
  // whole schedule.
  auto none = s.repo->FindByJadwalIdAndPesertaIds(s.ctx, "j1", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value.empty());
}

TEST(JawabanPesertaRepository, ResetCheckedTakesScheduleFirstAndKeepsTheAnswers) {
  REQUIRE_DB();
  Sheet s;
  auto r = Sheet::Row("p1", "j1", 1, 0);
  r.jawab = "opt-2";
  r.answered = true;
  r.ragu_ragu = true;
  r.checked = true;
  r.iscorrect = true;
  r.point = 2.5;
  ASSERT_FALSE(s.repo->SaveAll(s.ctx, {r}));
  // The arguments are schedule, bank, participant. All three are passed as strings, so swapped
  // ones would still compile and simply match other rows.
  ASSERT_FALSE(s.repo->ResetChecked(s.ctx, "j1", "bank-1", "p1"));
  auto got = s.repo->FindById(s.ctx, r.id);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got.value.checked);
  EXPECT_FALSE(got.value.iscorrect);
  // Only the grading is undone: 2.5 points go back to 0, while the chosen option and the doubt
  // flag below stay.
  EXPECT_EQ(got.value.point, 0);
  EXPECT_EQ(got.value.jawab, std::optional<std::string>("opt-2"));
  EXPECT_TRUE(got.value.answered);
  EXPECT_TRUE(got.value.ragu_ragu);
}

TEST(JawabanPesertaRepository, PaperCodeFindsTheOlderRowOfTheBank) {
  REQUIRE_DB();
  Sheet s;
  auto newer = Sheet::Row("p2", "j1", 1, 7, "1;2;3;4");
  auto older = Sheet::Row("p1", "j1", 1, 3, "1;2;3;4");
  // The newer row goes first in the insert, so returning the first one inserted would fail the
  // test; offset 3 has to win over offset 7.
  ASSERT_FALSE(s.repo->SaveAll(s.ctx, {newer, older}));
  auto got = s.repo->FindByBanksoalAndPaperCode(s.ctx, "bank-1", "1;2;3;4");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.id, older.id);
  auto missing = s.repo->FindByBanksoalAndPaperCode(s.ctx, "bank-1", "5;6;7;8");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing.value.id.empty());

  // The Tx reads below take this transaction. The rows were saved through the pool beforehand,
  // outside it.
  auto tx = s.pool->Begin(s.ctx);
  ASSERT_TRUE(tx.ok());
  auto codes = s.repo->PaperCodesByJadwalIdTx(s.ctx, tx.value, "j1");
  ASSERT_TRUE(codes.ok());
  // Two rows share the code, yet it is reported once.
  EXPECT_EQ(codes.value, (std::unordered_set<std::string>{"1;2;3;4"}));
  // No row is on bank-0, so the first code is found through schedule j1 alone. The second code is
  // on no row and must be left out.
  auto held = s.repo->PaperCodesHeldTx(s.ctx, tx.value, "bank-0", "j1", {"1;2;3;4", "5;6;7;8"});
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held.value, (std::unordered_set<std::string>{"1;2;3;4"}));
  auto exists = s.repo->ExistsByPesertaIdAndJadwalIdTx(s.ctx, tx.value, "p1", "j1");
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(exists.value);
}

TEST(JawabanPesertaRepository, PaperCodesOfAScheduleAndOfABankAreEachDistinctCodeOnce) {
  REQUIRE_DB();
  Sheet s;
  std::vector<domain::JawabanPeserta> rows;
  // Five rows with three distinct codes, for participants p0 to p4. They share one offset and so
  // one creation time, which means repeats can be told only by the code.
  for (const char* code : {"2;3;4;5", "1;2;3;4", "2;3;4;5", "9;10;11;12", "1;2;3;4"})
    rows.push_back(Sheet::Row("p" + std::to_string(rows.size()), "j1", 1, 1, code));
  // Same bank but another schedule, so this code separates look-ups by bank from look-ups by
  // schedule.
  rows.push_back(Sheet::Row("p9", "j2", 1, 1, "13;14;15;16"));
  // A row without a code must add nothing to the sets, not even an empty entry.
  rows.push_back(Sheet::Row("p8", "j1", 1, 2));  // no code
  ASSERT_FALSE(s.repo->SaveAll(s.ctx, rows));

  auto tx = s.pool->Begin(s.ctx);
  ASSERT_TRUE(tx.ok());
  auto codes = s.repo->PaperCodesByJadwalIdTx(s.ctx, tx.value, "j1");
  ASSERT_TRUE(codes.ok()) << codes.err.Text();
  EXPECT_EQ(codes.value, (std::unordered_set<std::string>{"1;2;3;4", "2;3;4;5", "9;10;11;12"}));
  auto none = s.repo->PaperCodesByJadwalIdTx(s.ctx, tx.value, "j3");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value.empty());
  // Held by the schedule on any bank, or by the bank in any schedule.
  auto held = s.repo->PaperCodesHeldTx(s.ctx, tx.value, "bank-0", "j1", {"13;14;15;16", "9;10;11;12"});
  ASSERT_TRUE(held.ok());
  // 13;14;15;16 exists only in j2 on bank-1, so neither bank-0 nor j1 holds it.
  EXPECT_EQ(held.value, (std::unordered_set<std::string>{"9;10;11;12"}));
  auto held_by_bank = s.repo->PaperCodesHeldTx(s.ctx, tx.value, "bank-1", "j3", {"13;14;15;16", "5;6;7;8"});
  ASSERT_TRUE(held_by_bank.ok());
  // Schedule j3 has no rows, so the match comes from the bank alone, by way of its row in j2.
  EXPECT_EQ(held_by_bank.value, (std::unordered_set<std::string>{"13;14;15;16"}));
  auto of_bank = s.repo->PaperCodesByBanksoalIdTx(s.ctx, tx.value, "bank-1");
  ASSERT_TRUE(of_bank.ok()) << of_bank.err.Text();
  // The three codes of j1 plus the one from j2: the bank's look-up crosses schedules.
  EXPECT_EQ(of_bank.value, (std::unordered_set<std::string>{"1;2;3;4", "2;3;4;5", "9;10;11;12", "13;14;15;16"}));
  auto of_no_bank = s.repo->PaperCodesByBanksoalIdTx(s.ctx, tx.value, "bank-0");
  ASSERT_TRUE(of_no_bank.ok());
  EXPECT_TRUE(of_no_bank.value.empty());
}

}  // namespace

namespace {

// Sessions and questions for the correction desk's join.
void Session(Sheet& s, const std::string& peserta, const std::string& jadwal, int status) {
  // The values are concatenated into the SQL, so they must not contain quotes. The bank is fixed
  // to bank-1.
  qvtest::Sql(s.db, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, created_at) VALUES ('" +
                        util::NewUUID() + "', '" + peserta + "', '" + jadwal + "', 'bank-1', " +
                        std::to_string(status) + ", now())");
}

TEST(JawabanPesertaRepository, CorrectionDeskSeesUngradedAnswersOfFinishedSessionsOnly) {
  REQUIRE_DB();
  Sheet s;
  // One question of type 2 and one of type 1; the queries below ask for type 2 only.
  qvtest::Sql(s.db, "INSERT INTO soals (id, banksoal_id, tipe_soal, created_at) VALUES "
                    "('essay', 'bank-1', 2, now()), ('choice', 'bank-1', 1, now())");
  // Status 3 is the finished session and 1 the running one.
  Session(s, "done", "j1", 3);
  Session(s, "running", "j1", 1);
  std::vector<domain::JawabanPeserta> rows;
  // Fifteen ungraded answers at offsets 0 to 14, all to one question, so only the creation time
  // can order them.
  for (int i = 0; i < 15; ++i) {
    auto r = Sheet::Row("done", "j1", 1, i);
    r.soal_id = "essay";
    rows.push_back(r);
  }
  // Each of the next three rows fails one condition: already checked, wrong question type, session
  // still running. None may raise the total above 15.
  auto graded = Sheet::Row("done", "j1", 1, 20);
  graded.soal_id = "essay";
  graded.checked = true;
  auto choice = Sheet::Row("done", "j1", 1, 21);
  choice.soal_id = "choice";
  auto live = Sheet::Row("running", "j1", 1, 22);
  live.soal_id = "essay";
  live.banksoal_id = "bank-live";
  // Appended after the fifteen, so that rows[10] below is still the answer at offset 10.
  rows.insert(rows.end(), {graded, choice, live});
  ASSERT_FALSE(s.repo->SaveAll(s.ctx, rows));

  auto banks = s.repo->SelectBanksoalIdNotChecked(s.ctx, {2});
  ASSERT_TRUE(banks.ok()) << banks.err.Text();
  ASSERT_EQ(banks.value.size(), 1u);  // bank-live's answer belongs to a running session
  EXPECT_EQ(banks.value[0].banksoal_id, "bank-1");
  EXPECT_EQ(banks.value[0].total, 15);

  // The second page at 10 a page: of 15 answers it holds numbers 11 to 15, five rows, and it is
  // also the last page.
  auto page = s.repo->SelectNotChecked(s.ctx, {2, 10, "bank-1", 2});
  ASSERT_TRUE(page.ok()) << page.err.Text();
  EXPECT_EQ(page.value.from, 11);
  EXPECT_EQ(page.value.to, 15);
  EXPECT_EQ(page.value.last_page, 2);
  EXPECT_EQ(page.value.total, 15);
  ASSERT_EQ(page.value.data.size(), 5u);
  EXPECT_EQ(page.value.data[0].id, rows[10].id);  // sheet order within the question
}

}  // namespace

namespace {

TEST(JawabanPesertaRepository, TheSheetClockNeverReopensAFinishedSession) {
  REQUIRE_DB();
  Sheet s;
  auto sessions = repository::NewSiswaUjianRepository(s.pool);
  // A running session with 100 left and a finished one with 0; both then get the same update to
  // 42.
  qvtest::Sql(s.db, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, sisa_waktu, created_at) "
                    "VALUES ('run', 'p1', 'j1', 'b', 1, 100, now()), ('done', 'p2', 'j1', 'b', 3, 0, now())");
  auto ran = sessions->UpdateSisaWaktu(s.ctx, "run", 42);
  ASSERT_TRUE(ran.ok());
  EXPECT_TRUE(ran.value);
  auto done = sessions->UpdateSisaWaktu(s.ctx, "done", 42);
  ASSERT_TRUE(done.ok());
  // The refused update is no error: the call succeeds and reports false, so callers must look at
  // the value as well.
  EXPECT_FALSE(done.value);
  // Ordered by id, "done" comes before "run": the finished session keeps status 3 and 0, and the
  // running one keeps status 1 and now has 42.
  EXPECT_EQ(qvtest::Sql(s.db, "SELECT string_agg(status_ujian || ' ' || sisa_waktu, ',' ORDER BY id) FROM siswa_ujians"),
            "3 0,1 42");
}

}  // namespace

}  // namespace integration_jawaban_peserta_repository
