// Regeneration of a whole schedule in batches, against the real database:
// two copies of one schedule, one rescored a session at a time and one in
// batches, end with every table alike (points, correctness, results with
// their counters, closed sessions, the correction log); the sessions it must
// leave alone are reported; a batch that fails is undone and its pupils are
// then taken one at a time, so no pupil is left half regenerated.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "component/db.hpp"
#include "config/config.hpp"
#include "container/container.hpp"
#include "container/wiring.hpp"
#include "domain/errors.hpp"
#include "exam_day/seed.hpp"
#include "helper/evaluate.hpp"
#include "repository/hasil_ujian.hpp"
#include "support/harness.hpp"
#include "util/time.hpp"

namespace integration_regeneration {

namespace {

// Two batches and a part of a third.
constexpr int kPupils = 520;

// The exam-day schedule with every pupil finished, and what regeneration
// meets besides: a third of the pupils on a copy of the bank graded by
// competence, essays corrected by hand with their log (and a log row of
// another schedule), a question answered twice, a row whose question is
// gone, a session running again, a result without session and a session
// whose schedule is gone. Every stamp is fixed, so two copies are alike.
std::string SeedSql() {
  const examday::SeedOptions o{.pupils = kPupils, .zone = qvtest::Zone()};
  std::string sql = examday::SeedSql(o) + examday::FinishedSql(o) + R"(
INSERT INTO competence_items (id, competence_id, code, "name", point, total_soal, wrong_point, "index", created_at)
VALUES ('ci-1', 'comp', 'K1', 'One', 3, 20, -1, 0, now()), ('ci-2', 'comp', 'K2', 'Two', 2, 20, 0, 1, now());
INSERT INTO banksoals (id, kode_banksoal, sequence_type, competence_id, persen, code01_max, code02_max, code04_max,
                       code06_max, created_at)
SELECT 'bench-bank-c', 'BENCH-C', 0, 'comp', persen, code01_max, code02_max, code04_max, code06_max, now()
FROM banksoals WHERE id = 'bench-bank';
INSERT INTO soals (id, banksoal_id, competence_item_id, tipe_soal, pertanyaan, layout, "sequence", created_at)
SELECT id || '-c', 'bench-bank-c', CASE WHEN "sequence" % 2 = 0 THEN 'ci-1' ELSE 'ci-2' END, tipe_soal, pertanyaan,
       layout, "sequence", created_at
FROM soals WHERE banksoal_id = 'bench-bank';
INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, created_at)
SELECT soal_id || '-c' || substr(id, length(soal_id) + 1), soal_id || '-c', text_jawaban, correct, created_at
FROM jawaban_soals WHERE soal_id LIKE 'bench-bank-q%';
UPDATE siswa_ujians SET banksoal_id = 'bench-bank-c' WHERE substr(peserta_id, 8)::int % 3 = 0;
UPDATE hasil_ujians SET banksoal_id = 'bench-bank-c' WHERE substr(peserta_id, 8)::int % 3 = 0;
UPDATE jawaban_pesertas SET banksoal_id = 'bench-bank-c', soal_id = soal_id || '-c',
       jawab = regexp_replace(jawab, '(bench-bank-q[0-9]+)', '\1-c', 'g')
WHERE substr(peserta_id, 8)::int % 3 = 0;
UPDATE jawaban_pesertas SET point = 4, checked = true, iscorrect = true, updated_at = now()
WHERE substr(peserta_id, 8)::int % 5 = 0 AND soal_id IN ('bench-bank-q34', 'bench-bank-q34-c');
INSERT INTO check_answers (id, banksoal_id, peserta_id, jawab_id, jadwal_id, corrected_by, point, created_at)
SELECT 'ca-' || id, banksoal_id, peserta_id, id, jadwal_id, 'corrector', 4, now() FROM jawaban_pesertas WHERE checked;
INSERT INTO check_answers (id, banksoal_id, peserta_id, jawab_id, jadwal_id, corrected_by, point, created_at)
VALUES ('ca-other', 'bench-bank', 'bench-p0', 'elsewhere', 'other-jadwal', 'corrector', 1, now());
UPDATE hasil_ujians SET check_point_manual = 4 WHERE substr(peserta_id, 8)::int % 5 = 0;
INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, "part", created_at)
VALUES ('twice', 'bench-bank', 'bench-bank-q1', 'bench-p1', 'bench-jadwal', 'bench-bank-q1-o1', true, 1,
        now() + interval '1 second'),
       ('gone', 'bench-bank', 'no-such-question', 'bench-p2', 'bench-jadwal', 'x', true, 1, now());
UPDATE siswa_ujians SET status_ujian = 1 WHERE id = 'bench-su4';
INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, duration, created_at, updated_at)
VALUES ('h-nosession', 'su-none', 'bench-bank', 'bench-p11', 'bench-jadwal', '1m0s', now(), now()),
       ('h-lost', 'su-lost', 'bench-bank', 'bench-p13', 'bench-jadwal', '2m0s', now(), now());
INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian_shadow, status_ujian, created_at)
VALUES ('su-lost', 'bench-p13', 'lost-jadwal', 'bench-bank', '2026-06-01 07:00:00', 3, now());
)";
  return std::regex_replace(sql, std::regex("now\\(\\)"), "'2026-06-01 08:00:00+00'::timestamptz");
}

// One copy of the schedule with the finishing helper on its own pool; the
// helper's clock is fixed, so two copies take the same instants.
struct Copy {
  explicit Copy(int max_open = 8) {
    qvtest::Sql(db, SeedSql());
    pool = qvtest::MustOpenPool(db, qvtest::Zone(), max_open);
    repo = container::NewRepositories(pool, config::Config{});
    helper = helper::NewEvaluateHelper(repo, [] { return *util::ParseRFC3339("2026-06-01T09:00:00Z"); });
  }
  std::string Sql(const std::string& s) const { return qvtest::Sql(db, s); }

  // The sessions of the schedule's results, as regeneration takes them.
  std::vector<std::string> Sessions() const {
    auto results = repo.HasilUjianRepository->FindByJadwalId(ctx, "bench-jadwal");
    std::vector<std::string> out;
    for (const auto& h : results.value) out.push_back(h.ujian_id);
    return out;
  }

  // Every row regeneration may touch, one line each in a fixed order; a
  // result's own id is new at each rescoring and left out.
  std::vector<std::string> Rows() const {
    std::string all;
    for (const char* q : {"SELECT to_jsonb(t) - 'id' FROM hasil_ujians t ORDER BY ujian_id",
                          "SELECT to_jsonb(t) FROM jawaban_pesertas t ORDER BY id",
                          "SELECT to_jsonb(t) FROM siswa_ujians t ORDER BY id",
                          "SELECT to_jsonb(t) FROM check_answers t ORDER BY id"})
      all += Sql(std::string("SELECT string_agg(j::text, E'\\n') FROM (") + q + ") AS r(j)") + "\n";
    std::vector<std::string> out;
    for (std::size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(all.substr(at, nl - at));
    return out;
  }

  std::string db = qvtest::CreateDatabase();
  std::shared_ptr<db::Pool> pool;
  container::Repository repo;
  std::shared_ptr<helper::EvaluateHelper> helper;
  domain::Context ctx = domain::Context::Background();
};

// The first row where two dumps part, or "" when they are alike.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
    if (x != y) return "row " + std::to_string(i) + ":\n  " + x + "\n  " + y;
  }
  return "";
}

TEST(Regeneration, InBatchesEveryPupilEndsAsOneAtATime) {
  REQUIRE_DB();
  Copy one;
  Copy batched(2);  // four workers share two connections
  ASSERT_EQ(FirstDifference(one.Rows(), batched.Rows()), "");
  const auto before = one.Rows();

  for (const auto& id : one.Sessions()) {
    if (auto err = one.helper->Rescore(one.ctx, id)) {
      EXPECT_TRUE(err.Is(domain::ErrUjianNotFound) && (id == "su-none" || id == "su-lost")) << id << err.Text();
    }
  }
  auto missed = batched.helper->RescoreAll(batched.ctx, batched.Sessions());

  const auto after = batched.Rows();
  EXPECT_EQ(FirstDifference(one.Rows(), after), "");
  EXPECT_NE(FirstDifference(before, after), "");  // regeneration did change them
  std::sort(missed.begin(), missed.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0].id, "su-lost");
  EXPECT_FALSE(missed[0].no_session);
  EXPECT_TRUE(missed[0].err.Is(domain::ErrUjianNotFound));
  EXPECT_EQ(missed[1].id, "su-none");
  EXPECT_TRUE(missed[1].no_session);

  // What both did, in a few figures: every pupil rescored, corrections gone
  // except another schedule's, the running session closed.
  EXPECT_EQ(batched.Sql("SELECT count(*) FROM hasil_ujians WHERE id LIKE 'bench-h%'"), "0");
  EXPECT_EQ(batched.Sql("SELECT count(*) || ' ' || sum(check_point_manual) FROM hasil_ujians"),
            std::to_string(kPupils + 2) + " 0");
  EXPECT_EQ(batched.Sql("SELECT string_agg(id, ',') FROM check_answers"), "ca-other");
  EXPECT_EQ(batched.Sql("SELECT status_ujian FROM siswa_ujians WHERE id = 'bench-su4'"), "3");
  EXPECT_EQ(batched.Sql("SELECT count(*) || ' ' || (sum(check_point_auto) > 0) FROM hasil_ujians WHERE banksoal_id = "
                        "'bench-bank-c'"),
            std::to_string((kPupils + 2) / 3) + " true");
}

TEST(Regeneration, AFailedBatchIsUndoneAndItsPupilsTakenOneAtATime) {
  REQUIRE_DB();
  Copy s;
  // One pupil's new result is refused by the database, as a failing write
  // would be: the batch that holds it fails as a whole.
  s.Sql("CREATE FUNCTION refuse_one() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.ujian_id = 'bench-su10' THEN RAISE EXCEPTION 'refused for the test'; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER refuse_one BEFORE INSERT ON hasil_ujians FOR EACH ROW EXECUTE FUNCTION refuse_one()");
  const std::string pupil_10 =
      "SELECT (SELECT string_agg(to_jsonb(t)::text, ',' ORDER BY id) FROM jawaban_pesertas t WHERE peserta_id = "
      "'bench-p10') || (SELECT string_agg(to_jsonb(t)::text, ',' ORDER BY id) FROM hasil_ujians t WHERE peserta_id = "
      "'bench-p10') || (SELECT string_agg(id, ',' ORDER BY id) FROM check_answers WHERE peserta_id = 'bench-p10')";
  const std::string before = s.Sql(pupil_10);

  auto missed = s.helper->RescoreAll(s.ctx, s.Sessions());

  // The pupil keeps everything as it was: result, corrections, grading.
  EXPECT_EQ(s.Sql(pupil_10), before);
  EXPECT_EQ(s.Sql("SELECT id || ' ' || check_point_manual FROM hasil_ujians WHERE ujian_id = 'bench-su10'"),
            "bench-h10 4");
  auto it = std::find_if(missed.begin(), missed.end(), [](const auto& m) { return m.id == "bench-su10"; });
  ASSERT_NE(it, missed.end());
  EXPECT_NE(it->err.Text().find("refused for the test"), std::string::npos) << it->err.Text();
  EXPECT_EQ(missed.size(), 3u);  // with the result without session and the lost schedule
  // Every other pupil, in its batch and the others, is rescored whole.
  EXPECT_EQ(s.Sql("SELECT count(*) FROM hasil_ujians WHERE id LIKE 'bench-h%'"), "1");
  EXPECT_EQ(s.Sql("SELECT count(*) FROM check_answers WHERE peserta_id <> 'bench-p10'"), "1");  // another schedule's
  EXPECT_EQ(s.Sql("SELECT count(*) FROM jawaban_pesertas WHERE peserta_id <> 'bench-p10' AND soal_id ~ "
                  "'^bench-bank-q([0-9]|[12][0-9]|3[0-3])(-c)?$' AND NOT checked"),
            "0");  // every machine-graded row graded (essays wait for the correctors)
}

}  // namespace

}  // namespace integration_regeneration
