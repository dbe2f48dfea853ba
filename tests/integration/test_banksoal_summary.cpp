// Bank and question statistics over HTTP against the real binary, on a small
// bank with hand-computed figures: a question everyone answered right, one no
// one did, one whose distractor drew the strong pupils, and one on nobody's
// paper. Covers the stored figures, the list and show routes, the
// item-analysis workbook's cells, an unknown bank, menu grants and
// generations raced from two server processes.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <vector>

#include "helper/xlsx_reader.hpp"
#include "support/admins.hpp"
#include "support/xlsx_parts.hpp"

namespace integration_banksoal_summary {

using qvtest::Server;

namespace {

// The text expected both from a generation for an unknown bank and from each workbook that cannot
// be built.
const std::string kNotFound = "Data yang diminta tidak ditemukan";

// Serves for both seeding and checking. What it returns is text, so counts are compared with
// strings such as "1".
std::string Q(const Server& s, const std::string& sql) { return qvtest::Sql(s.Database(), sql); }

// Bank "b" ("Ujian Akhir & Remedi", subject "Matematika", questions in
// "sequence" order) and the rows its statistics are computed from.
//
// Sessions: p1 and p2 on j1 (lama 3600, left 600 and 1200), p3 on j2 (lama
// 1800, left 0), p4 on j3 whose schedule is gone (left 100): 4 sessions on
// 3 schedules, working times 3000, 2400, 1800 (mean 2400, deviation 600).
// Results (max 4): points 4 (3 auto + 1 manual), 3, 1, 0 and results 100,
// 75, 25, 0.
// Answers: q1 right for all (1 point each); q2 wrong for all, p4 left it
// open; q3 wrong for the strong p1 and p2, right for p3 and p4; q4 (a type
// without a name) on nobody's paper.
void Seed(const Server& s) {
  Q(s, "INSERT INTO matpels (id, kode_mapel, nama) VALUES ('m', 'MTK', 'Matematika')");
  // "other" is dated a day back so that newest-first order is certain, and its NULL subject is
  // what the empty subject fields and the refused workbook are tested with.
  Q(s, "INSERT INTO banksoals (id, kode_banksoal, matpel_id, sequence_type, created_at) VALUES "
       "('b', 'Ujian Akhir & Remedi', 'm', 1, now()), "
       "('other', 'Lain', NULL, 0, now() - interval '1 day')");
  // Type 99 gives q4 an empty type cell in the workbook.
  Q(s, "INSERT INTO soals (id, banksoal_id, tipe_soal, \"sequence\", created_at) VALUES "
       "('q1', 'b', 1, 1, now()), ('q2', 'b', 1, 2, now()), ('q3', 'b', 1, 3, now()), ('q4', 'b', 99, 4, now())");
  // j3 is left out on purpose: p4's session points at a schedule that has no row, so no working
  // time can be worked out for it.
  Q(s, "INSERT INTO jadwals (id, lama, created_at) VALUES ('j1', 3600, now()), ('j2', 1800, now())");
  // Working time is lama minus sisa_waktu, so p1 has 3600 - 600 = 3000. s5 belongs to "other" and
  // would raise the session count to 5 if a query forgot to filter by bank.
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, sisa_waktu) VALUES "
       "('s1', 'p1', 'j1', 'b', 600), ('s2', 'p2', 'j1', 'b', 1200), ('s3', 'p3', 'j2', 'b', 0), "
       "('s4', 'p4', 'j3', 'b', 100), ('s5', 'p5', 'j1', 'other', 0)");
  // Points are the auto and manual parts added together, so h1 scores 3 + 1 = 4. h5 is another
  // bank's result, whose maximum of 10 would show up in max_point if banks were mixed.
  Q(s, "INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, check_point, "
       "check_point_auto, check_point_manual) VALUES "
       "('h1', 's1', 'b', 'p1', 'j1', 4, 100, 3, 1), ('h2', 's2', 'b', 'p2', 'j1', 4, 75, 3, 0), "
       "('h3', 's3', 'b', 'p3', 'j2', 4, 25, 1, 0), ('h4', 's4', 'b', 'p4', 'j3', 4, 0, 0, 0), "
       "('h5', 's5', 'other', 'p5', 'j1', 10, 90, 9, 0)");
  std::string rows;
  // The row id is question plus pupil, such as "q2p4", and a later test updates a row by that id.
  // Every row says j1, even for p3 and p4 who sat on j2 and j3, so the expected question figures
  // do not depend on the answer's schedule matching the session's.
  auto add = [&](const std::string& q, const std::string& p, bool answered, bool correct, double point) {
    rows += std::string(rows.empty() ? "" : ",") + "('" + q + p + "', 'b', '" + q + "', '" + p + "', 'j1', " +
            (answered ? "true" : "false") + ", " + (correct ? "true" : "false") + ", " + std::to_string(point) + ")";
  };
  for (const char* p : {"p1", "p2", "p3", "p4"}) add("q1", p, true, true, 1);
  for (const char* p : {"p1", "p2", "p3"}) add("q2", p, true, false, 0);
  // An open answer is stored as not answered and not correct. It has to count as void and as wrong
  // at the same time.
  add("q2", "p4", false, false, 0);
  add("q3", "p1", true, false, 0);
  add("q3", "p2", true, false, 0);
  add("q3", "p3", true, true, 1);
  add("q3", "p4", true, true, 1);
  // All twelve answer rows go in with one statement; the lambda puts a comma before each row but
  // the first.
  Q(s, "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, answered, iscorrect, point) "
       "VALUES " + rows);
}

// Sends an empty body, since the bank is named in the path, and hands back the whole response so
// that callers can check refusals as well as successes.
qvtest::HttpResponse Post(const Server& s, const std::string& path, const qvtest::Admin& a) {
  return s.Request("POST", path, "", a.Auth());
}

// The soal rows of a Show answer keyed "soal_id" -> list in answer order.
std::map<std::string, std::vector<nlohmann::json>> BySoal(const nlohmann::json& soals) {
  // Each question maps to a list because every generation adds another row for it. Answer order is
  // kept, so index 0 is the oldest generation.
  std::map<std::string, std::vector<nlohmann::json>> out;
  for (const auto& r : soals) out[r["soal_id"].get<std::string>()].push_back(r);
  return out;
}

}  // namespace

// Seeds once, runs both generations, then reads the same stored figures back through the show
// route, the list and the workbook. The export must come after the bank's generation, as a bank
// without a summary row gets no workbook.
TEST(Statistics, GenerateShowListAndWorkbook) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  Seed(s);

  // The two POST routes are independent: this one stores the single bank row, the soal-summary one
  // stores a row per question. The show answer below needs both.
  auto gen = Post(s, "/api/v1/banksoal-summary/b", admin);
  ASSERT_EQ(gen.status, 200) << gen.body;
  EXPECT_EQ(Body(gen)["code"], "00");
  EXPECT_EQ(Body(gen)["data"], "");
  ASSERT_EQ(Post(s, "/api/v1/soal-summary/b", admin).status, 200);

  auto show = s.Get("/api/v1/banksoal-summary/b", admin.Auth());
  ASSERT_EQ(show.status, 200) << show.body;
  auto d = Body(show)["data"];
  EXPECT_EQ(d["id"], "b");
  EXPECT_EQ(d["kode_banksoal"], "Ujian Akhir & Remedi");
  EXPECT_EQ(d["matpel_id"], "m");
  EXPECT_EQ(d["matpel_name"], "Matematika");
  EXPECT_EQ(d["is_generated"], true);
  auto sm = d["summary"];
  // The time is stored, and the next test reads it from the table, but the answer leaves it out.
  EXPECT_FALSE(sm.contains("created_at"));
  EXPECT_EQ(sm["banksoal_id"], "b");
  EXPECT_EQ(sm["total_done"], 4);
  // Distinct schedule ids are counted from the sessions, so j3 counts although its row is gone,
  // while j1 counts once for p1 and p2.
  EXPECT_EQ(sm["total_schedule"], 3);
  // Only the three sessions with a known schedule enter the mean: (3000 + 2400 + 1800) / 3 = 2400.
  // Taking p4 as zero would give 1800.
  EXPECT_DOUBLE_EQ(sm["avg_duration"].get<double>(), 2400);
  // Deviations are sample deviations, dividing by n - 1: (600² + 0 + 600²) / 2 = 360000, whose
  // root is 600. Dividing by n would give about 490.
  EXPECT_NEAR(sm["ds_duration"].get<double>(), 600, 1e-9);
  EXPECT_EQ(sm["lowest_duration"], 1800);
  EXPECT_EQ(sm["highest_duration"], 3000);
  EXPECT_DOUBLE_EQ(sm["avg_result"].get<double>(), 50);
  EXPECT_NEAR(sm["ds_result"].get<double>(), 45.643546458763844, 1e-9);  // sqrt(6250 / 3)
  EXPECT_DOUBLE_EQ(sm["lowest_result"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(sm["highest_result"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(sm["avg_point"].get<double>(), 2);
  EXPECT_NEAR(sm["ds_point"].get<double>(), 1.8257418583505538, 1e-9);  // sqrt(10 / 3)
  // max_point is what the paper offers, taken from check_point_max; highest_point is what a pupil
  // reached. They agree here only because p1 scored full marks, and that needs the manual point,
  // as the auto part alone is 3.
  EXPECT_DOUBLE_EQ(sm["max_point"].get<double>(), 4);
  EXPECT_DOUBLE_EQ(sm["lowest_point"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(sm["highest_point"].get<double>(), 4);

  // One row per question with answer rows; q4 is on nobody's paper.
  auto rows = BySoal(d["soals"]);
  // These are fatal checks because the loop below looks up each question's first row.
  ASSERT_EQ(d["soals"].size(), 3u);
  ASSERT_EQ(rows.count("q4"), 0u);
  // The initialisers below are positional and must follow this member order. For q2 the open
  // answer is in done, void and wrong alike, giving 4, 1 and 4. For q3 the points 0, 0, 1, 1 have
  // mean 0.5 and deviation sqrt(1 / 3).
  struct Want {
    const char* soal;
    int done, void_, correct, wrong;
    double avg, ds, hi, lo;
  } wants[] = {
      {"q1", 4, 0, 4, 0, 1, 0, 1, 1},
      {"q2", 4, 1, 0, 4, 0, 0, 0, 0},
      {"q3", 4, 0, 2, 2, 0.5, 0.5773502691896257, 1, 0},
  };
  for (const auto& w : wants) {
    // at(0) throws if a question is missing, where plain indexing into an empty list would be
    // undefined.
    const auto& r = rows[w.soal].at(0);
    EXPECT_EQ(r["banksoal_id"], "b");
    EXPECT_EQ(r["total_done"], w.done) << w.soal;
    EXPECT_EQ(r["total_void"], w.void_) << w.soal;
    EXPECT_EQ(r["total_correct"], w.correct) << w.soal;
    EXPECT_EQ(r["total_wrong"], w.wrong) << w.soal;
    EXPECT_NEAR(r["avg_point"].get<double>(), w.avg, 1e-9) << w.soal;
    EXPECT_NEAR(r["ds_point"].get<double>(), w.ds, 1e-9) << w.soal;
    EXPECT_DOUBLE_EQ(r["highest_point"].get<double>(), w.hi) << w.soal;
    EXPECT_DOUBLE_EQ(r["lowest_point"].get<double>(), w.lo) << w.soal;
    EXPECT_EQ(r["addons"], "") << w.soal;
  }

  // The list: every bank, newest first, page 1 of 35 by default, "soals" null;
  // the bank never generated carries empty texts and zeros.
  auto list = s.Get("/api/v1/banksoal-summary", admin.Auth());
  ASSERT_EQ(list.status, 200) << list.body;
  auto page = Body(list)["data"];
  EXPECT_EQ(page["per_page"], 35);
  EXPECT_EQ(page["current_page"], 1);
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["data"].size(), 2u);
  EXPECT_EQ(page["data"][0]["id"], "b");
  EXPECT_EQ(page["data"][0]["is_generated"], true);
  EXPECT_EQ(page["data"][0]["matpel_name"], "Matematika");
  EXPECT_EQ(page["data"][0]["summary"]["total_done"], 4);
  // The list gives null here even though question rows exist; the show route gives an array, empty
  // or not.
  EXPECT_TRUE(page["data"][0]["soals"].is_null());
  auto other = page["data"][1];
  EXPECT_EQ(other["id"], "other");
  EXPECT_EQ(other["is_generated"], false);
  // A bank with no subject answers with empty texts and not with null.
  EXPECT_EQ(other["matpel_id"], "");
  EXPECT_EQ(other["matpel_name"], "");
  EXPECT_EQ(other["summary"]["id"], "");
  EXPECT_EQ(other["summary"]["total_done"], 0);
  EXPECT_TRUE(other["soals"].is_null());
  // A page size that is not a number falls back to the default of 35 and does not fail the
  // request.
  auto filtered = Body(s.Get("/api/v1/banksoal-summary?code=Lain&perPage=x", admin.Auth()))["data"];
  ASSERT_EQ(filtered["data"].size(), 1u);
  EXPECT_EQ(filtered["data"][0]["id"], "other");
  EXPECT_EQ(filtered["per_page"], 35);

  // The workbook.
  auto ex = s.Get("/api/v1/banksoal-summary/b/excel", admin.Auth());
  ASSERT_EQ(ex.status, 200) << ex.body;
  const std::string url = Body(ex)["data"];
  const std::string prefix = "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/";
  // rfind with start position 0 is a starts-with test; it must hold before the prefix is cut off
  // to get the relative path.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string rel = url.substr(prefix.size());
  // The bank code is turned into a file name: lower case, spaces to hyphens and "&" to "and".
  // Digits and 32 hex characters follow, and the latter keep names apart within one second.
  EXPECT_TRUE(std::regex_match(rel, std::regex("excel-output/ujian-akhir-and-remedi-[0-9]+-[0-9a-f]{32}\\.xlsx")))
      << rel;
  // A second export in the same second gets its own file.
  const std::string url2 = Body(s.Get("/api/v1/banksoal-summary/b/excel", admin.Auth()))["data"];
  EXPECT_NE(url2, url);
  // The download is fetched without an auth header and still succeeds.
  EXPECT_EQ(s.Get("/wormhole/" + rel).status, 200);

  // The part after /wormhole/ is also the path below the server's storage directory, so the test
  // opens the file directly from disk.
  const std::string file = s.StoragePath() + "/" + rel;
  auto cells = helper::ReadXlsxSheet(file, "Summary");
  ASSERT_TRUE(cells.ok()) << cells.err.Text();
  // Takes the sheet's own row number, counted from 1, but a column counted from 0: at(23, 0) is
  // cell A23. Cells past the end of what was read count as empty, so blank trailing cells can be
  // compared with "".
  auto at = [&](int row, int col) -> std::string {
    const auto& r = cells.value;
    if (row - 1 >= static_cast<int>(r.size()) || col >= static_cast<int>(r[row - 1].size())) return "";
    return r[row - 1][col];
  };
  // Label and value pairs for sheet rows 4 to 18, with row 6 blank. Durations are stored in
  // seconds and shown in minutes: 2400 / 60 = "40.00 menit".
  const std::vector<std::pair<std::string, std::string>> block = {
      {"Kode Banksoal", "Ujian Akhir & Remedi"}, {"Mata Pelajaran", "Matematika"}, {"", ""},
      {"Dikerjakan", "4 kali"},                  {"Jadwal", "3 jadwal"},
      {"Rata-rata pengerjaan", "40.00 menit"},   {"Pengerjaan tercepat", "30.00 menit"},
      {"Pengerjaan terlama", "50.00 menit"},     {"Rata-rata nilai", "50.00"},
      {"Nilai terendah", "0.00"},                {"Max point", "4.00"},
      {"Rata-rata point", "2.00"},               {"Point terendah", "0.00"},
      {"Nilai tertinggi", "100.00"},             {"Point tertinggi", "4.00"},
  };
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_EQ(at(4 + static_cast<int>(i), 0), block[i].first) << "row " << 4 + i;
    EXPECT_EQ(at(4 + static_cast<int>(i), 1), block[i].second) << "row " << 4 + i;
  }
  // The heading spans two rows. Empty texts stand where a merged cell covers its neighbours, such
  // as "Point" over F21 to I21.
  const std::vector<std::string> head21 = {"Tipe Soal", "Dikerjakan", "Kosong", "Benar", "Salah", "Point", "", "",
                                           "", "Index kesukaran", "", "Index daya beda", "", ""};
  const std::vector<std::string> head22 = {"", "", "", "", "", "Rata-rata", "Tertinggi", "Terendah",
                                           "Standard deviasi", "Point", "Interpretasi", "Point", "Interpretasi",
                                           "N#"};
  for (int c = 0; c < 14; ++c) {
    EXPECT_EQ(at(21, c), head21[c]) << c;
    EXPECT_EQ(at(22, c), head22[c]) << c;
  }
  // Questions come in sequence order from row 23. The difficulty index is correct over done, so q3
  // has 2 / 4 = 0.50. Unlike the show answer, the sheet also lists q4, which has no stored row,
  // with zeros.
  const std::vector<std::vector<std::string>> table = {
      {"Pilihan ganda", "4 kali", "0", "4", "0", "1.00", "1.00", "1.00", "0.00", "1.00", "Mudah", "0.00", "Kurang",
       "1."},
      {"Pilihan ganda", "4 kali", "1", "0", "4", "0.00", "0.00", "0.00", "0.00", "0.00", "Sulit", "0.00", "Kurang",
       "2."},
      {"Pilihan ganda", "4 kali", "0", "2", "2", "0.50", "1.00", "0.00", "0.58", "0.50", "Sedang", "0.25", "Baik",
       "3."},
      {"", "0 kali", "0", "0", "0", "0.00", "0.00", "0.00", "0.00", "0.00", "Sulit", "0.00", "Kurang", "4."},
  };
  for (std::size_t r = 0; r < table.size(); ++r)
    for (int c = 0; c < 14; ++c) EXPECT_EQ(at(23 + static_cast<int>(r), c), table[r][c]) << "row " << 23 + r << " col " << c;
  // Four questions from row 23 end at row 26, so nothing may follow the table.
  EXPECT_EQ(cells.value.size(), 26u);

  // Merges, borders, fills, cell types and widths are checked on the workbook's own parts, as the
  // reader above is used for cell texts only.
  qvtest::XlsxParts parts(file);
  std::set<std::string> merges;
  for (auto& m : parts.Merges(1)) merges.insert(m);
  EXPECT_EQ(merges, (std::set<std::string>{"B4:C4", "B5:C5", "A21:A22", "B21:B22", "C21:C22", "D21:D22", "E21:E22",
                                           "F21:I21", "J21:K21", "L21:M21"}));
  // The filled cells are the two heading rows and the whole number column N, down to the last
  // question.
  for (const char* ref : {"A21", "G21", "N21", "N22", "M22", "N23", "N26"}) {
    auto look = parts.Cell(1, ref);
    EXPECT_TRUE(look.border) << ref;
    EXPECT_EQ(look.fill, "FFFDD0") << ref;
  }
  // Body cells have a border but no fill; the list picks corners of the upper block and of the
  // table.
  for (const char* ref : {"A4", "C4", "C5", "A18", "B18", "A23", "M26", "A26"}) {
    auto look = parts.Cell(1, ref);
    EXPECT_TRUE(look.border) << ref;
    EXPECT_EQ(look.fill, "") << ref;
  }
  EXPECT_EQ(parts.Cell(1, "B12").type, "s");  // values are text, not numbers
  // Columns count from 0, so 0 is A and 12 is M. Column N, number 13, must have no width of its
  // own.
  const std::pair<int, double> widths[] = {{0, 29}, {1, 20}, {2, 10}, {4, 10}, {5, 14}, {8, 14}, {9, 10}, {12, 10}};
  for (auto [col, w] : widths) EXPECT_EQ(parts.Width(1, col), w) << col;
  EXPECT_FALSE(parts.Width(1, 13).has_value());
  EXPECT_EQ(parts.ActiveTab(), 0);
}

// The two generations store differently: the bank row is rewritten in place under its old id,
// while question rows pile up. Figures change between the runs so that stale values would be
// noticed.
TEST(Statistics, LaterGenerationsRewriteTheBankRowAndAddQuestionRows) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  Seed(s);
  ASSERT_EQ(Post(s, "/api/v1/banksoal-summary/b", admin).status, 200);
  ASSERT_EQ(Post(s, "/api/v1/soal-summary/b", admin).status, 200);
  // Id and time are kept as text before the second run, to tell a rewritten row from a deleted and
  // newly inserted one.
  const std::string id = Q(s, "SELECT id FROM banksoal_summaries WHERE banksoal_id = 'b'");
  const std::string first_at = Q(s, "SELECT created_at FROM banksoal_summaries WHERE banksoal_id = 'b'");

  // p4 now answers q2 right, one more session runs, and p1's result is gone.
  Q(s, "UPDATE jawaban_pesertas SET answered = true, iscorrect = true, point = 2 WHERE id = 'q2p4'");
  // The time left equals the 1800 of j2, so this session's working time is 0 and becomes the
  // lowest duration. j2 was already in use, so the schedule count stays at 3.
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, sisa_waktu) VALUES "
       "('s6', 'p6', 'j2', 'b', 1800)");
  // p1's session stays, so total_done still counts it and reaches 5. The results left are 75, 25
  // and 0, with mean 100 / 3, and the highest point drops from 4 to 3.
  Q(s, "DELETE FROM hasil_ujians WHERE id = 'h1'");
  ASSERT_EQ(Post(s, "/api/v1/banksoal-summary/b", admin).status, 200);
  ASSERT_EQ(Post(s, "/api/v1/soal-summary/b", admin).status, 200);

  EXPECT_EQ(Q(s, "SELECT count(*) FROM banksoal_summaries"), "1");
  EXPECT_EQ(Q(s, "SELECT id FROM banksoal_summaries WHERE banksoal_id = 'b'"), id);
  // The old time is put back into the query so that the database compares timestamps, not texts.
  EXPECT_EQ(Q(s, "SELECT (created_at > '" + first_at + "')::text FROM banksoal_summaries"), "true");
  auto d = Body(s.Get("/api/v1/banksoal-summary/b", admin.Auth()))["data"];
  EXPECT_EQ(d["summary"]["id"], id);
  EXPECT_EQ(d["summary"]["total_done"], 5);
  EXPECT_EQ(d["summary"]["total_schedule"], 3);
  EXPECT_EQ(d["summary"]["lowest_duration"], 0);
  EXPECT_DOUBLE_EQ(d["summary"]["avg_result"].get<double>(), 100.0 / 3);
  EXPECT_DOUBLE_EQ(d["summary"]["highest_point"].get<double>(), 3);

  // Both generations are listed, the older first; the workbook reads the newer.
  ASSERT_EQ(d["soals"].size(), 6u);
  // Order inside one generation is not relied on, so each half is compared as a set. Three
  // distinct ids in three rows also rule out duplicates.
  std::set<std::string> first_set, second_set;
  for (int i = 0; i < 3; ++i) first_set.insert(d["soals"][i]["soal_id"].get<std::string>());
  for (int i = 3; i < 6; ++i) second_set.insert(d["soals"][i]["soal_id"].get<std::string>());
  EXPECT_EQ(first_set, (std::set<std::string>{"q1", "q2", "q3"}));
  EXPECT_EQ(second_set, first_set);
  auto rows = BySoal(d["soals"]);
  EXPECT_EQ(rows["q2"][0]["total_correct"], 0);
  EXPECT_EQ(rows["q2"][1]["total_correct"], 1);
  EXPECT_NE(rows["q2"][0]["id"], rows["q2"][1]["id"]);

  auto ex = s.Get("/api/v1/banksoal-summary/b/excel", admin.Auth());
  ASSERT_EQ(ex.status, 200) << ex.body;
  const std::string url = Body(ex)["data"];
  // 10 is the length of "/wormhole/".
  const std::string rel = url.substr(url.find("/wormhole/") + 10);
  auto cells = helper::ReadXlsxSheet(s.StoragePath() + "/" + rel, "Summary");
  ASSERT_TRUE(cells.ok()) << cells.err.Text();
  // One right answer in four gives difficulty 0.25. The points 2, 0, 0, 0 have mean 0.50 and
  // sample deviation sqrt((2.25 + 3 * 0.25) / 3) = 1.00.
  const std::vector<std::string> q2 = {"Pilihan ganda", "4 kali", "0", "1", "3", "0.50", "2.00", "0.00", "1.00",
                                       "0.25", "Sulit", "0.50", "Baik", "2."};
  // Index 23 is sheet row 24, the second question.
  for (int c = 0; c < 14; ++c) EXPECT_EQ(cells.value[23][c], q2[c]) << c;
  EXPECT_EQ(cells.value[6][1], "5 kali");  // sheet row 7
}

// Covers the smallest inputs: a single session, a bank with no sessions, and an unknown id. The
// seeded banks are reused, and the last check needs every export in this test to fail.
TEST(Statistics, EdgeBanks) {
  REQUIRE_DB();
  Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  Seed(s);
  // "solo": one session on a vanished schedule, one result, one answer row.
  Q(s, "INSERT INTO banksoals (id, kode_banksoal, matpel_id, created_at) VALUES ('solo', 'Solo', 'm', now())");
  // No schedule "gone" exists, so the bank has a session but not one known working time.
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, sisa_waktu) VALUES "
       "('t1', 'p1', 'gone', 'solo', 10)");
  Q(s, "INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, check_point, "
       "check_point_auto, check_point_manual) VALUES ('k1', 't1', 'solo', 'p1', 'gone', 2, 50, 1, 0)");
  // Question "x" has no soals row; its answers alone are enough to produce a statistics row.
  Q(s, "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, answered, iscorrect, point) "
       "VALUES ('z1', 'solo', 'x', 'p1', 'gone', true, true, 1)");

  ASSERT_EQ(Post(s, "/api/v1/banksoal-summary/solo", admin).status, 200);
  ASSERT_EQ(Post(s, "/api/v1/soal-summary/solo", admin).status, 200);
  auto d = Body(s.Get("/api/v1/banksoal-summary/solo", admin.Auth()))["data"];
  auto sm = d["summary"];
  EXPECT_EQ(sm["total_done"], 1);
  EXPECT_EQ(sm["total_schedule"], 1);
  // A sample deviation of one value has no result, since n - 1 is 0, and neither has a mean of no
  // durations. Both must come out as the number 0, because get<double> would throw on null.
  for (const char* k : {"avg_duration", "ds_duration", "ds_result", "ds_point"})
    EXPECT_DOUBLE_EQ(sm[k].get<double>(), 0) << k;
  EXPECT_EQ(sm["lowest_duration"], 0);
  EXPECT_DOUBLE_EQ(sm["avg_result"].get<double>(), 50);
  ASSERT_EQ(d["soals"].size(), 1u);
  EXPECT_DOUBLE_EQ(d["soals"][0]["ds_point"].get<double>(), 0);

  // A bank with nothing done: a row of zeros, and no question rows.
  ASSERT_EQ(Post(s, "/api/v1/banksoal-summary/other", admin).status, 200);  // has one session and result
  Q(s, "INSERT INTO banksoals (id, kode_banksoal, created_at) VALUES ('empty', 'Kosong', now())");
  ASSERT_EQ(Post(s, "/api/v1/banksoal-summary/empty", admin).status, 200);
  auto empty = Post(s, "/api/v1/soal-summary/empty", admin);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(Body(empty)["data"], "");
  EXPECT_EQ(Q(s, "SELECT count(*) FROM soal_summaries WHERE banksoal_id = 'empty'"), "0");
  auto e = Body(s.Get("/api/v1/banksoal-summary/empty", admin.Auth()))["data"];
  EXPECT_EQ(e["is_generated"], true);
  EXPECT_EQ(e["summary"]["total_done"], 0);
  EXPECT_EQ(e["summary"]["total_schedule"], 0);
  EXPECT_DOUBLE_EQ(e["summary"]["max_point"].get<double>(), 0);
  // With no question rows the show route still gives an array, not null as in the list.
  EXPECT_TRUE(e["soals"].is_array());
  EXPECT_EQ(e["soals"].size(), 0u);

  // An unknown bank: generation answers not found and stores nothing; its view
  // is empty; its workbook is not found.
  for (const char* path : {"/api/v1/banksoal-summary/nope", "/api/v1/soal-summary/nope"}) {
    auto r = Post(s, path, admin);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(Body(r)["code"], "01") << path;
    EXPECT_EQ(Body(r)["message"], kNotFound) << path;
    EXPECT_EQ(Body(r)["data"], "") << path;
  }
  EXPECT_EQ(Q(s, "SELECT count(*) FROM banksoal_summaries WHERE banksoal_id = 'nope'"), "0");
  // Viewing is more lenient than generating: an unknown id gets status 200 with an empty record.
  auto nope = s.Get("/api/v1/banksoal-summary/nope", admin.Auth());
  ASSERT_EQ(nope.status, 200);
  EXPECT_EQ(Body(nope)["data"]["id"], "");
  EXPECT_EQ(Body(nope)["data"]["is_generated"], false);
  EXPECT_EQ(Body(nope)["data"]["soals"], nlohmann::json::array());

  // Workbooks: unknown bank, bank without subject ("other"), never generated.
  Q(s, "INSERT INTO banksoals (id, kode_banksoal, matpel_id, created_at) VALUES ('fresh', 'Baru', 'm', now())");
  // Each id fails for its own reason: "nope" has no bank, "other" has a summary but no subject,
  // "fresh" has a subject but no summary.
  for (const char* id : {"nope", "other", "fresh"}) {
    auto r = s.Get(std::string("/api/v1/banksoal-summary/") + id + "/excel", admin.Auth());
    EXPECT_EQ(r.status, 500) << id;
    EXPECT_EQ(Body(r)["code"], "01") << id;
    EXPECT_EQ(Body(r)["message"], kNotFound) << id;
  }
  // The failed exports must not even create the output directory. The error_code overload keeps a
  // file system error from throwing.
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(s.StoragePath() + "/excel-output", ec));
}

// One admin hands out menus to the role EVAL, and the other, who holds that role, tries the routes
// after each grant. The same credentials are used throughout, so a grant takes effect without a
// new login.
TEST(Statistics, MenuGrants) {
  REQUIRE_DB();
  Server s;
  auto evil = qvtest::CreateAdmin(s.Database());
  auto eval = qvtest::CreateAdmin(s.Database(), "EVAL");
  Seed(s);
  // Only the bank row is generated, which is enough for the workbook request below to succeed. The
  // question table stays empty, so the later count of 0 proves the refused POST stored nothing.
  ASSERT_EQ(Post(s, "/api/v1/banksoal-summary/b", evil).status, 200);

  // "0018B" without "0018A" or "0018C": one bank and its workbook only.
  ASSERT_EQ(s.Request("POST", "/api/v1/role-menus", R"({"code":"EVAL","menus":["0018B"]})", evil.Auth()).status, 200);
  EXPECT_EQ(s.Get("/api/v1/banksoal-summary/b", eval.Auth()).status, 200);
  EXPECT_EQ(s.Get("/api/v1/banksoal-summary/b/excel", eval.Auth()).status, 200);
  EXPECT_EQ(s.Get("/api/v1/banksoal-summary", eval.Auth()).status, 403);
  EXPECT_EQ(Post(s, "/api/v1/banksoal-summary/b", eval).status, 403);
  EXPECT_EQ(Post(s, "/api/v1/soal-summary/b", eval).status, 403);
  EXPECT_EQ(Q(s, "SELECT count(*) FROM soal_summaries"), "0");

  // "0018C" opens the generation that was refused with 403 just before.
  ASSERT_EQ(s.Request("POST", "/api/v1/role-menus", R"({"code":"EVAL","menus":["0018C"]})", evil.Auth()).status, 200);
  EXPECT_EQ(Post(s, "/api/v1/soal-summary/b", eval).status, 200);
  // Without credentials the answer is 401, as opposed to 403 for a known admin lacking the menu.
  EXPECT_EQ(s.Get("/api/v1/banksoal-summary/b").status, 401);
}

// Two processes share one database, so a lock held inside one server could not keep the bank row
// single.
TEST(Statistics, GenerationsRacedFromTwoProcessesLeaveOneBankRow) {
  REQUIRE_DB();
  Server s1;
  // The second server is pointed at the first one's database, so the admin and the seed are made
  // once and serve both.
  Server s2({{"DB_NAME", s1.Database()}});
  auto admin = qvtest::CreateAdmin(s1.Database());
  Seed(s1);
  constexpr int kEach = 4;
  std::vector<std::future<int>> bank, soal;
  for (int i = 0; i < kEach; ++i)
    for (const Server* s : {&s1, &s2}) {
      // launch::async forces a thread per request; deferred calls would run one by one at get()
      // and never race. The server pointer is copied because the loop variable changes, while
      // admin is shared by reference and outlives the futures.
      bank.push_back(std::async(std::launch::async,
                                [s, &admin] { return Post(*s, "/api/v1/banksoal-summary/b", admin).status; }));
      soal.push_back(std::async(std::launch::async,
                                [s, &admin] { return Post(*s, "/api/v1/soal-summary/b", admin).status; }));
    }
  // get() waits for each request, so all writes are finished before the tables are counted.
  for (auto& f : bank) EXPECT_EQ(f.get(), 200);
  for (auto& f : soal) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(Q(s1, "SELECT count(*) FROM banksoal_summaries WHERE banksoal_id = 'b'"), "1");
  EXPECT_EQ(Q(s1, "SELECT total_done FROM banksoal_summaries WHERE banksoal_id = 'b'"), "4");
  // Every generation of the question statistics added one complete set.
  EXPECT_EQ(Q(s1, "SELECT count(*) FROM soal_summaries WHERE banksoal_id = 'b'"), std::to_string(3 * 2 * kEach));
  // The total of 3 * 2 * 4 = 24 rows could hide an uneven split, so this checks that each of the
  // three questions has exactly 8.
  EXPECT_EQ(Q(s1, "SELECT count(*) FROM (SELECT soal_id FROM soal_summaries GROUP BY soal_id "
                  "HAVING count(*) = " + std::to_string(2 * kEach) + ") t"),
            "3");
}

}  // namespace integration_banksoal_summary
