// Generation of a bank's statistics and its question statistics for a bank of
// 100 questions answered by 2,000 pupils (200,000 answer rows, 2,000
// sessions and results): both aggregates run in the database, so each
// generation should stay far inside its route's 300 s deadline.
//
// Needs a PostgreSQL with db/schema.sql loaded:
//   QV_BENCH_PGHOST=127.0.0.1 QV_BENCH_PGPORT=5432 QV_BENCH_DB=qv_bench build-bench/bench_statistics
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>

#include "component/db.hpp"
#include "container/container.hpp"
#include "repository/banksoal.hpp"
#include "repository/banksoal_summary.hpp"
#include "repository/soal_summary.hpp"
#include "service/banksoal_summary.hpp"
#include "service/soal_summary.hpp"

namespace {

// Times the two summary generations against a real database holding a seeded bank. The first
// benchmark to call F() opens the pool, builds the repositories and services and seeds the rows,
// all ahead of its timing loop; the other benchmark reuses that fixture. The connection comes from
// environment variables, where an unset or empty one gives way to its fallback. A failed
// connection or seed statement throws.
std::string Env(const char* k, const char* fallback) {
  const char* v = std::getenv(k);
  return v && *v ? v : fallback;
}

struct Fixture {
  container::Repository repo;
  std::shared_ptr<service::BanksoalSummaryService> bank;
  std::shared_ptr<service::SoalSummaryService> soal;

  Fixture() {
    db::PoolOptions o;
    o.host = Env("QV_BENCH_PGHOST", "127.0.0.1");
    o.port = Env("QV_BENCH_PGPORT", "5432");
    o.name = Env("QV_BENCH_DB", "qv_bench");
    o.user = "postgres";
    o.time_zone = "Asia/Jakarta";
    o.max_idle = 2;
    o.max_open = 4;
    auto pool = db::GetDatabaseConnection(o);
    if (!pool.ok()) throw std::runtime_error(pool.err.Text());
    repo.DbRepository = pool.value;
    repo.BanksoalRepository = repository::NewBanksoalRepository(pool.value);
    repo.BanksoalSummaryRepository = repository::NewBanksoalSummaryRepository(pool.value);
    repo.SoalSummaryRepository = repository::NewSoalSummaryRepository(pool.value);
    bank = service::NewBanksoalSummary(repo, {}, {});
    soal = service::NewSoalSummary(repo);
    Seed();
  }

  // Needs repo.DbRepository, so the constructor sets it before calling Seed. A failing statement
  // throws, which keeps a benchmark from timing a partly seeded bank.
  void Exec(const std::string& sql) {
    auto r = repo.DbRepository->Exec(domain::Context::Background(), sql);
    if (!r.ok()) throw std::runtime_error(r.err.Text());
  }

  // Clears the rows of an earlier run first, since the ids are fixed and a second run would
  // otherwise add to or collide with them. The deletes match only the bench ids, and they also
  // drop old summaries, so the first generation starts with none for this bank.
  void Seed() {
    Exec("DELETE FROM banksoals WHERE id = 'bench-bank'");
    Exec("DELETE FROM jadwals WHERE id = 'bench-j'");
    Exec("DELETE FROM siswa_ujians WHERE banksoal_id = 'bench-bank'");
    Exec("DELETE FROM hasil_ujians WHERE banksoal_id = 'bench-bank'");
    Exec("DELETE FROM jawaban_pesertas WHERE banksoal_id = 'bench-bank'");
    Exec("DELETE FROM banksoal_summaries WHERE banksoal_id = 'bench-bank'");
    Exec("DELETE FROM soal_summaries WHERE banksoal_id = 'bench-bank'");
    Exec("INSERT INTO banksoals (id, kode_banksoal, created_at) VALUES ('bench-bank', 'Bench', now())");
    Exec("INSERT INTO jadwals (id, lama, created_at) VALUES ('bench-j', 5400, now())");
    Exec("INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, sisa_waktu) "
         "SELECT 'bench-s' || p, 'bench-p' || p, 'bench-j', 'bench-bank', p % 3600 FROM generate_series(1, 2000) p");
    // Row p belongs to session bench-s p and pupil bench-p p, the same ids the statement above
    // gave them. The points cycle with different periods to vary the values: pupil 150 gets
    // check_point 49, auto 60 and manual 7.
    Exec("INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, "
         "check_point, check_point_auto, check_point_manual) "
         "SELECT 'bench-h' || p, 'bench-s' || p, 'bench-bank', 'bench-p' || p, 'bench-j', 100, p % 101, p % 90, "
         "p % 11 FROM generate_series(1, 2000) p");
    // The cross join gives 100 x 2,000 = 200,000 rows. An answer is correct, with 1 point, when p
    // * q divides by 3: question 3 is correct for every pupil, question 1 only for the 666 whose
    // number divides by 3. Question 2 of pupil 3 counts as answered (5 % 7 is not 0) and correct
    // (6 % 3 is 0).
    Exec("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, answered, iscorrect, point) "
         "SELECT 'bench-a' || q || '-' || p, 'bench-bank', 'bench-q' || q, 'bench-p' || p, 'bench-j', "
         "(p + q) % 7 <> 0, (p * q) % 3 = 0, ((p * q) % 3 = 0)::int "
         "FROM generate_series(1, 100) q, generate_series(1, 2000) p");
    // Refreshes the planner's statistics after the bulk insert; without it the aggregates could be
    // planned on outdated row counts and the timings would vary between runs.
    Exec("ANALYZE siswa_ujians, hasil_ujians, jawaban_pesertas");
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_GenerateBankSummary(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) {
    // A returned error marks the benchmark as failed and ends its loop, so a failed generation is
    // not reported as a fast one.
    if (auto err = f.bank->Generate(domain::Context::Background(), "bench-bank")) st.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_GenerateBankSummary)->Unit(benchmark::kMillisecond);

void BM_GenerateSoalSummary(benchmark::State& st) {
  auto& f = F();
  for (auto _ : st) {
    if (auto err = f.soal->Generate(domain::Context::Background(), "bench-bank")) st.SkipWithError(err.Text().c_str());
  }
}
BENCHMARK(BM_GenerateSoalSummary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
