// Cost of writing the large workbooks: a ledger of 2,000 pupils with 40
// results each (both layouts) and a points-per-question sheet of 2,000
// results on a bank of 40 questions. Both routes must stay well inside their
// deadlines (15 s for the ledger, 60 s for the result export).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "collection/hasil_ujian_excel.hpp"
#include "collection/ledger.hpp"

namespace {

// Times the writing of three large workbooks into one folder under the system's temporary
// directory. Each benchmark builds its rows in memory before its loop, so the timed part is
// generating the file and deleting it again. The generators return a path relative to Root(),
// which is why it is put in front before the removal; deleting in each iteration keeps the files
// from piling up on disk.
const std::string& Root() {
  static const std::string root = (std::filesystem::temp_directory_path() / "qv-bench-workbooks").string();
  return root;
}

// Makes 2,000 x 40 = 80,000 results. Result j of every pupil carries the ids of pair j, such as s7
// and b7 for j = 7, so each pupil has a result for each pair and no cell is left without data.
collection::ledger::Excel Ledger() {
  std::vector<dto::LedgerPesertaData> rows;
  std::vector<dto::LedgerJadwalData> pairs;
  for (int j = 0; j < 40; ++j)
    pairs.push_back({"s" + std::to_string(j), "b" + std::to_string(j), "Matematika", "MTK", "Jadwal " + std::to_string(j),
                     "BK-" + std::to_string(j), j});
  for (int p = 0; p < 2000; ++p) {
    dto::LedgerPesertaData row;
    // Counting from 100000 keeps the exam numbers equally long, from U100000 to U101999.
    row.peserta = {"p" + std::to_string(p), "Peserta " + std::to_string(p), "U" + std::to_string(100000 + p), "", 0};
    for (int j = 0; j < 40; ++j)
      row.results.push_back({"h", "s" + std::to_string(j), "b" + std::to_string(j), "BK", "Matematika", "MTK",
                             "Jadwal", 100, 75.5, 70, 5.5});
    rows.push_back(std::move(row));
  }
  return collection::ledger::NewExcel(Root(), std::move(rows), std::move(pairs), {}, {}, {});
}

void BM_LedgerList(benchmark::State& state) {
  auto x = Ledger();
  for (auto _ : state) {
    auto path = x.Generate();
    if (!path.ok()) state.SkipWithError(path.err.Text().c_str());
    std::filesystem::remove(Root() + "/" + path.value);
  }
}
BENCHMARK(BM_LedgerList)->Unit(benchmark::kMillisecond);

// Uses the same rows as BM_LedgerList, so the difference between the two times comes from the
// layout alone.
void BM_LedgerMatrix(benchmark::State& state) {
  auto x = Ledger();
  for (auto _ : state) {
    auto path = x.GenerateTellomar();
    if (!path.ok()) state.SkipWithError(path.err.Text().c_str());
    std::filesystem::remove(Root() + "/" + path.value);
  }
}
BENCHMARK(BM_LedgerMatrix)->Unit(benchmark::kMillisecond);

// Builds flat lists tied together by ids: each of the 2,000 pupils has one result on bank b1 and
// one answer to each of its 40 questions, 80,000 answers in all.
void BM_ResultPointsPerQuestion(benchmark::State& state) {
  std::vector<domain::HasilUjian> hu;
  std::vector<domain::Peserta> pse;
  std::vector<domain::JawabanPeserta> pj;
  std::vector<domain::Soal> pso;
  domain::Banksoal bank;
  bank.id = "b1";
  bank.kode_banksoal = "BK-A";
  for (int q = 0; q < 40; ++q) {
    domain::Soal s;
    s.id = "q" + std::to_string(q);
    s.banksoal_id = "b1";
    s.tipe_soal = 1;
    pso.push_back(s);
  }
  for (int p = 0; p < 2000; ++p) {
    domain::Peserta ps;
    ps.id = "p" + std::to_string(p);
    ps.no_ujian = "U" + std::to_string(100000 + p);
    ps.nama = "Peserta";
    pse.push_back(ps);
    domain::HasilUjian h;
    h.peserta_id = ps.id;
    h.banksoal_id = "b1";
    h.duration = "10m0s";
    hu.push_back(h);
    for (int q = 0; q < 40; ++q) {
      domain::JawabanPeserta a;
      a.peserta_id = ps.id;
      a.soal_id = "q" + std::to_string(q);
      // Odd questions are correct and earn 1 point, even ones earn 0, so each pupil totals 20
      // points.
      a.point = q % 2;
      a.iscorrect = q % 2;
      pj.push_back(a);
    }
  }
  domain::Jadwal jd;
  jd.alias = "Bench";
  // AnswersOf converts the answers here, once and outside the loop, so its cost is not in the
  // reported time.
  auto x = collection::hasil_ujian::NewExcel(hu, pse, collection::hasil_ujian::AnswersOf(pj), pso, {bank}, {}, jd, {},
                                             {}, {}, Root());
  for (auto _ : state) {
    auto path = x.GenerateExcel();
    if (!path.ok()) state.SkipWithError(path.err.Text().c_str());
    std::filesystem::remove(Root() + "/" + path.value);
  }
}
BENCHMARK(BM_ResultPointsPerQuestion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
