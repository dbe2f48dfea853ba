// Result workbooks and the participants' ledger over HTTP: each layout of a
// small schedule with two banks read back cell by cell (values, merges,
// styles, sizes), the empty schedule, refused layouts, both ledger layouts
// with a pupil who holds no result, and a large schedule exported again and
// again within a memory bound that the server gives back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "exam_day/seed.hpp"
#include "helper/xlsx_reader.hpp"
#include "support/harness.hpp"
#include "support/xlsx_parts.hpp"

namespace integration_result_workbooks {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The text of a cell named like "G10" ("" when the sheet holds nothing there).
std::string At(const Rows& rows, const std::string& ref) {
  std::size_t i = 0;
  int col = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) col = col * 26 + (ref[i++] - 'A' + 1);
  std::size_t row = std::stoul(ref.substr(i)) - 1;
  if (row >= rows.size() || static_cast<std::size_t>(col - 1) >= rows[row].size()) return "";
  return rows[row][static_cast<std::size_t>(col - 1)];
}

// Opens the workbook with openpyxl when it is installed; true when it loads
// (or when openpyxl is missing).
bool OpensInOpenpyxl(const std::string& path) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) return true;
  std::string cmd = "/usr/bin/python3 -c 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])' '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

struct Fixture {
  qvtest::Server server;
  qvtest::Admin admin;
  std::string db;

  Fixture() : admin(qvtest::CreateAdmin(server.Database())), db(server.Database()) {
    auto sql = [&](const std::string& s) { qvtest::Sql(db, s); };
    sql("INSERT INTO jurusans (id, kode, nama) VALUES ('j1','IPA','IPA'), ('j2','IPS','IPS')");
    sql("INSERT INTO \"groups\" (id, parent_id, name) VALUES ('g1', NULL, 'Kelas A'), ('g1a', 'g1', 'Kelas A1')");
    sql("INSERT INTO pesertas (id, no_ujian, nama, jurusan_id) VALUES "
        "('p1','U001','Ani','j1'), ('p2','U002','Budi','j1'), ('p3','U003','Cici','j2')");
    sql("INSERT INTO group_members (id, group_id, student_id) VALUES ('gm1','g1','p1'), ('gm2','g1a','p2')");
    sql("INSERT INTO matpels (id, kode_mapel, nama) VALUES ('m1','MTK','Matematika')");
    sql("INSERT INTO competences (id, code, \"name\") VALUES ('c1','KOMP','Kompetensi')");
    // Items stored out of index order: the columns follow "index".
    sql("INSERT INTO competence_items (id, competence_id, code, \"name\", point, total_soal, \"index\", created_at) "
        "VALUES ('i2','c1','K2','Dua',2,10,1, now()), ('i1','c1','K1','Satu',1,5,0, now() + interval '1 s')");
    sql("INSERT INTO banksoals (id, kode_banksoal, sequence_type, competence_id, matpel_id) VALUES "
        "('b1','BK-A',1,'c1','m1'), ('b2','BK-B',0,'c1','m1'), ('b3','BK-C',0,NULL,NULL)");
    // b1 by sequence: q2 (sequence 1) before q1 (sequence 2).
    sql("INSERT INTO soals (id, banksoal_id, competence_item_id, tipe_soal, \"sequence\", created_at) VALUES "
        "('q1','b1','i1',1,2, now()), ('q2','b1','i2',4,1, now()), ('q3','b2','i1',2,0, now()), "
        "('q4','b3',NULL,1,0, now())");
    sql("INSERT INTO jawaban_soals (id, soal_id, correct, label_mark, created_at) VALUES "
        "('o1a','q1',true,'A', now()), ('o1b','q1',false,'B', now() + interval '1 s'), "
        "('o2a','q2',true,'A', now()), ('o2b','q2',false,'B', now() + interval '1 s'), "
        "('o2c','q2',false,'C', now() + interval '2 s'), ('o2d','q2',true,'D', now() + interval '3 s')");
    sql("INSERT INTO jadwals (id, alias, tanggal, banksoal_id, created_at) VALUES "
        "('s1','Tryout & Remedial','2024-05-02','[\"b1\",\"b2\"]', now()), "
        "('s2','Susulan','2024-05-03','[\"b3\"]', now() + interval '1 s'), "
        "('s3','Kosong','2024-05-04','[\"b1\"]', now() + interval '2 s')");
    // p1 took both banks of s1, p2 only b1; p1 also took b3 in s2.
    sql("INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id, check_point_max, check_point, "
        "check_point_auto, check_point_manual, duration, created_at) VALUES "
        "('h1','u1','b1','p1','s1',100,80,7.5,0,'10m0s', now()), "
        "('h2','u2','b2','p1','s1',10,30,3,0,'5m0s', now() - interval '1 min'), "
        "('h3','u3','b1','p2','s1',100,50,6.5,0,'8m0s', now()), "
        "('h4','u4','b3','p1','s2',10,10,1,0,'1m0s', now())");
    // p1 answered q1 twice: the newer row (A, correct, 1 point) counts.
    sql("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, iscorrect, point, "
        "created_at) VALUES "
        "('a0','b1','q1','p1','s1','o1b',false,5, now() - interval '1 min'), "
        "('a1','b1','q1','p1','s1','o1a',true,1, now()), "
        "('a2','b1','q2','p1','s1','[\"o2b\",\"o2d\"]',false,0.5, now()), "
        "('a3','b2','q3','p1','s1','esai',true,3, now()), "
        "('a4','b1','q2','p2','s1','not json',false,0, now()), "
        "('a5','b3','q4','p1','s2','o-x',false,0, now())");
  }

  qvtest::HttpResponse Get(const std::string& target) const { return server.Get(target, admin.Auth()); }

  // Exports and gives the workbook's path in the storage folder.
  std::string Export(const std::string& target) const {
    auto r = Get(target);
    EXPECT_EQ(r.status, 200) << r.body;
    auto url = nlohmann::json::parse(r.body)["data"].get<std::string>();
    auto at = url.find("/wormhole/");
    EXPECT_NE(at, std::string::npos) << url;
    std::string path = server.StoragePath() + "/" + url.substr(at + 10);
    EXPECT_TRUE(OpensInOpenpyxl(path)) << path;
    return path;
  }
};

// Made once per test process and ended with it, server included.
Fixture& Shared() {
  static Fixture f;
  return f;
}

// The 1-based sheet number whose C6 names the bank, and its rows.
std::pair<int, Rows> SheetOfBank(const std::string& path, const std::string& code) {
  auto names = helper::XlsxSheetNames(path);
  EXPECT_TRUE(names.ok());
  for (std::size_t i = 0; i < names.value.size(); ++i) {
    auto rows = helper::ReadXlsxSheet(path, names.value[i]);
    if (rows.ok() && At(rows.value, "C6") == code) return {static_cast<int>(i) + 1, rows.value};
  }
  ADD_FAILURE() << "no sheet for " << code;
  return {0, {}};
}

struct CellCase {
  const char* ref;
  const char* text;
  const char* fill;  // "" none, "-" not checked
};

void CheckCells(const std::string& path, int sheet, const Rows& rows, const std::vector<CellCase>& cells) {
  qvtest::XlsxParts parts(path);
  for (const auto& c : cells) {
    EXPECT_EQ(At(rows, c.ref), c.text) << c.ref;
    if (std::string(c.fill) == "-") continue;
    auto look = parts.Cell(sheet, c.ref);
    EXPECT_TRUE(look.border) << c.ref;
    EXPECT_EQ(look.fill, c.fill) << c.ref;
  }
}

const std::vector<CellCase> kTitleAndHeader = {
    {"B3", "Jurusan", ""},    {"C3", "Semua jurusan", ""}, {"B4", "Group", ""},       {"C4", "Semua group", ""},
    {"B5", "Jadwal", ""},     {"C5", "Tryout & Remedial", ""}, {"B6", "Banksoal", ""}, {"C6", "BK-A", ""},
    {"A9", "No", "FFFDD0"},   {"B9", "No Ujian", "FFFDD0"}, {"C9", "Nama", "FFFDD0"},
    {"D9", "Hasil Akhir", "FFFDD0"}, {"E9", "Max Point", "FFFDD0"}};

TEST(ResultWorkbooks, EachLayoutCellByCell) {
  REQUIRE_DB();
  auto& f = Shared();
  struct Layout {
    const char* type;
    std::vector<CellCase> cells;
    double row8_height;
    int active_tab;  // -1: the last sheet
  };
  const std::vector<Layout> layouts = {
      {"1",
       {{"F9", "Durasi", "FFFDD0"}, {"G8", "Pilihan ganda kompleks", "FFFDD0"}, {"H8", "Pilihan ganda", "FFFDD0"},
        {"G9", "1", "FFFDD0"}, {"H9", "2", "FFFDD0"},
        {"A10", "1", ""}, {"B10", "U001", ""}, {"C10", "Ani", ""}, {"D10", "80", ""}, {"E10", "100", ""},
        {"F10", "10m0s", ""}, {"G10", "0.5", "FFC7DE"}, {"H10", "1", "C7FFCC"},
        {"A11", "2", ""}, {"B11", "U002", ""}, {"G11", "0", "FFC7DE"}, {"H11", "-", ""}},
       210, -1},
      {"2",
       {{"F9", "Durasi", "FFFDD0"}, {"G9", "1", "FFFDD0"}, {"G10", "A,D", "FFFDD0"}, {"H10", "A", "FFFDD0"},
        {"A10", "", "-"}, {"B11", "U001", ""}, {"G11", "B,D", "FFC7DE"}, {"H11", "A", "C7FFCC"},
        {"B12", "U002", ""}, {"G12", "-", "FFC7DE"}, {"H12", "-", ""}},
       210, 1},
      {"3",
       {{"F9", "Point Akhir", "FFFDD0"}, {"G9", "Durasi", "FFFDD0"}, {"H8", "K1:Satu", "FFFDD0"},
        {"I8", "K2:Dua", "FFFDD0"}, {"H9", "5", "FFFDD0"}, {"I9", "20", "FFFDD0"},
        {"B10", "U001", ""}, {"F10", "7.5", ""}, {"G10", "10m0s", ""}, {"H10", "4", ""}, {"I10", "0.5", ""},
        {"B11", "U002", ""}, {"H11", "0", ""}, {"I11", "0", ""}},
       300, 1},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(std::string("excel_type ") + l.type);
    auto path = f.Export(std::string("/api/v1/hasil-ujians/excel?jadwal_id=s1&excel_type=") + l.type);
    EXPECT_TRUE(std::regex_search(path, std::regex("/excel-output/tryout-and-remedial-2024-05-02-[0-9a-f]{32}\\.xlsx$")))
        << path;
    auto names = helper::XlsxSheetNames(path);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names.value, (std::vector<std::string>{"Hasil 1", "Hasil 2"}));
    auto [sheet, rows] = SheetOfBank(path, "BK-A");
    ASSERT_GT(sheet, 0);
    CheckCells(path, sheet, rows, kTitleAndHeader);
    CheckCells(path, sheet, rows, l.cells);
    qvtest::XlsxParts parts(path);
    EXPECT_TRUE(parts.Merges(sheet).empty());
    EXPECT_EQ(parts.Height(sheet, 8), l.row8_height);
    EXPECT_EQ(parts.Cell(sheet, "H8").rotation, 90);
    EXPECT_EQ(parts.Width(sheet, 1), 17);
    EXPECT_EQ(parts.Width(sheet, 7), std::string(l.type) == "3" ? 6 : 3);
    EXPECT_EQ(parts.Cell(sheet, "A10").type, std::string(l.type) == "2" ? "" : "n");
    EXPECT_EQ(parts.ActiveTab(), l.active_tab < 0 ? 1 : l.active_tab);
    // The other bank's sheet: its own code, the same title.
    auto [other, other_rows] = SheetOfBank(path, "BK-B");
    EXPECT_EQ(At(other_rows, "C5"), "Tryout & Remedial");
    EXPECT_EQ(At(other_rows, std::string(l.type) == "2" ? "B11" : "B10"), "U001");
  }
}

TEST(ResultWorkbooks, FiltersTitlesEmptySchedulesAndRefusals) {
  REQUIRE_DB();
  auto& f = Shared();
  // Group and department filters name the title block and narrow the rows.
  auto path = f.Export("/api/v1/hasil-ujians/excel?jadwal_id=s1&excel_type=1&group_ids=g1,g1a&jurusan_ids=j1,nope");
  auto [sheet, rows] = SheetOfBank(path, "BK-A");
  EXPECT_EQ(At(rows, "C3"), "IPA");
  EXPECT_TRUE(At(rows, "C4") == "Kelas A,Kelas A1" || At(rows, "C4") == "Kelas A1,Kelas A") << At(rows, "C4");

  // A schedule without results: only the empty Sheet1, in every layout.
  for (const char* type : {"1", "2", "3"}) {
    auto empty = f.Export(std::string("/api/v1/hasil-ujians/excel?jadwal_id=s3&excel_type=") + type);
    auto names = helper::XlsxSheetNames(empty);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names.value, std::vector<std::string>{"Sheet1"}) << type;
  }

  struct Refusal {
    std::string query;
    int status;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"jadwal_id=s1&excel_type=4", 400, "excel_type harus 1, 2 atau 3"},
      {"jadwal_id=s1&excel_type=01", 400, "excel_type harus 1, 2 atau 3"},
      {"jadwal_id=s1", 400, "excel_type harus 1, 2 atau 3"},
      {"jadwal_id=nope&excel_type=1", 500, "Data yang diminta tidak ditemukan"},
      {"jadwal_id=s2&excel_type=3", 500,
       "banksoal [BK-C] tidak menggunakan kompetensi, tipe report ini hanya untuk banksoal yang menggunakan "
       "kompetensi"},
  };
  for (const auto& r : refusals) {
    auto res = f.Get("/api/v1/hasil-ujians/excel?" + r.query);
    EXPECT_EQ(res.status, r.status) << r.query << " " << res.body;
    auto body = nlohmann::json::parse(res.body, nullptr, false);
    EXPECT_EQ(body["message"], r.message) << r.query;
  }
  // The same schedule in a layout that needs no competence is written.
  f.Export("/api/v1/hasil-ujians/excel?jadwal_id=s2&excel_type=2");
}

// 3,000 pupils with 40 answers each, exported eight times one after
// another (each on whichever worker the server gives it): the workbook is
// whole, an export holds a few hundred pupils' answers at a time, the
// competence layout is refused before the answers are read, and the memory
// the exports took goes back to the system.
TEST(ResultWorkbooks, ExportsOfALargeScheduleGiveTheirMemoryBack) {
  REQUIRE_DB();
  constexpr int kPupils = 3000;
  qvtest::Server server;
  const examday::SeedOptions seed{.pupils = kPupils, .zone = qvtest::Zone()};
  qvtest::Sql(server.Database(), examday::SeedSql(seed) + examday::FinishedSql(seed));
  const auto admin = qvtest::CreateAdmin(server.Database());
  const std::string target = std::string("/api/v1/hasil-ujians/excel?jadwal_id=") + examday::kJadwalId;
  const long rss_before = qvtest::RssMiB(server.Pid());
  const long peak_before = qvtest::PeakMemoryMiB(server.Pid());

  std::string url;
  for (int i = 0; i < 8; ++i) {
    auto r = server.Get(target + "&excel_type=1", admin.Auth());
    ASSERT_EQ(r.status, 200) << r.body;
    url = nlohmann::json::parse(r.body)["data"].get<std::string>();
  }
  // Held whole, the 120,000 answer rows took over 100 MiB; row by row an
  // export takes some 40 MiB whatever the number of pupils.
  EXPECT_LT(qvtest::PeakMemoryMiB(server.Pid()) - peak_before, 70) << "from " << peak_before << " MiB";

  const std::string path = server.StoragePath() + "/" + url.substr(url.find("/wormhole/") + 10);
  auto rows = helper::ReadXlsxSheet(path, "Hasil 1");
  ASSERT_TRUE(rows.ok()) << rows.err.Text();
  ASSERT_EQ(rows.value.size(), 9u + kPupils);
  for (const CellCase& c : std::vector<CellCase>{{"A10", "1", ""},
                                                 {"B10", "B000000", ""},
                                                 {"G10", "0", "-"},
                                                 {"A3009", "3000", ""},
                                                 {"B3009", "B002999", ""},
                                                 {"C3009", "Pupil 2999", ""},
                                                 {"AT3009", "0", "-"}})
    EXPECT_EQ(At(rows.value, c.ref), c.text) << c.ref;

  auto refused = server.Get(target + "&excel_type=3", admin.Auth());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(nlohmann::json::parse(refused.body)["message"],
            "banksoal [BENCH] tidak menggunakan kompetensi, tipe report ini hanya untuk banksoal yang menggunakan "
            "kompetensi");

  // Freed memory goes back to the system: the server returns near where it started.
  const long rss = qvtest::RssBelowMiB(server.Pid(), rss_before + 30);
  EXPECT_LT(rss - rss_before, 30) << "from " << rss_before << " MiB";
}

TEST(LedgerWorkbooks, ListAndBothLayouts) {
  REQUIRE_DB();
  auto& f = Shared();
  auto list = f.Get("/api/v1/ledger-pesertas");
  ASSERT_EQ(list.status, 200) << list.body;
  auto data = nlohmann::json::parse(list.body)["data"];
  ASSERT_EQ(data["data"].size(), 3u);
  EXPECT_EQ(data["data"][0]["peserta"]["no_ujian"], "U001");
  EXPECT_EQ(data["data"][0]["results"].size(), 3u);
  EXPECT_EQ(data["data"][2]["peserta"]["name"], "Cici");
  EXPECT_TRUE(data["data"][2]["results"].is_array() && data["data"][2]["results"].empty());
  auto first = data["data"][0]["results"][0];
  for (const char* key : {"id", "jadwal_id", "banksoal_id", "banksoal_code", "matpel_name", "matpel_code",
                          "jadwal_alias", "check_point_max", "check_point", "check_point_auto", "check_point_manual"})
    EXPECT_TRUE(first.contains(key)) << key;
  // The group widens to its sub-group.
  auto grouped = nlohmann::json::parse(f.Get("/api/v1/ledger-pesertas?groupId=g1").body)["data"]["data"];
  EXPECT_EQ(grouped.size(), 2u);
  // An event that does not exist keeps every pupil, without results.
  auto no_event = nlohmann::json::parse(f.Get("/api/v1/ledger-pesertas?eventId=nope").body)["data"]["data"];
  ASSERT_EQ(no_event.size(), 3u);
  for (const auto& row : no_event) EXPECT_TRUE(row["results"].empty());

  // Layout 1, restricted to schedule s1's event-less results: p1 holds three
  // results, p2 one, p3 none (no row).
  auto path = f.Export("/api/v1/ledger-pesertas/excel");
  auto rows = helper::ReadXlsxSheet(path, "Ledger siswa");
  ASSERT_TRUE(rows.ok()) << rows.err.Text();
  const std::vector<CellCase> cells = {
      {"A2", "Jurusan", ""}, {"B2", "Semua jurusan", ""}, {"A3", "Group", ""}, {"B3", "Semua group", ""},
      {"A4", "Event", ""},   {"B4", "Semua event", ""},   {"A7", "NO UJIAN", "FFFDD0"}, {"B7", "NAMA", "FFFDD0"},
      {"C7", "HASIL", "FFFDD0"}, {"C8", "JADWAL", "FFFDD0"}, {"D8", "BANKSOAL", "FFFDD0"},
      {"E8", "MATPEL", "FFFDD0"}, {"F8", "POINT", "FFFDD0"}, {"G8", "NILAI AKHIR", "FFFDD0"},
      {"A9", "U001", ""}, {"B9", "Ani", ""}, {"A12", "U002", ""}, {"B12", "Budi", ""},
      {"C12", "Tryout & Remedial", ""}, {"D12", "BK-A", ""}, {"E12", "Matematika", ""},
      {"F12", " 6/100", ""}, {"G12", "50", ""}, {"A13", "", "-"}};
  CheckCells(path, 1, rows.value, cells);
  qvtest::XlsxParts parts(path);
  EXPECT_EQ(parts.Merges(1), (std::vector<std::string>{"A7:A8", "B7:B8", "C7:G7", "A9:A11", "B9:B11"}));
  EXPECT_EQ(parts.Width(1, 0), 31);
  EXPECT_EQ(parts.Width(1, 2), 41);
  EXPECT_EQ(parts.Width(1, 6), 21);
  std::vector<std::string> points;  // p1's three results, in any order
  for (const char* ref : {"F9", "F10", "F11"}) points.push_back(At(rows.value, ref));
  std::sort(points.begin(), points.end());
  EXPECT_EQ(points, (std::vector<std::string>{" 1/10", " 3/10", " 8/100"}));
  EXPECT_NE(f.server.Stdout().find("merge-cell: A9 A11\n"), std::string::npos);
  // Any code but "tellomar" writes this layout.
  auto other = f.Export("/api/v1/ledger-pesertas/excel?code=xyz");
  EXPECT_TRUE(helper::ReadXlsxSheet(other, "Ledger siswa").ok());

  // Layout 2: one column per schedule and bank, "-" where a pupil has none.
  auto matrix = f.Export("/api/v1/ledger-pesertas/excel?code=tellomar");
  auto m = helper::ReadXlsxSheet(matrix, "Ledger peserta");
  ASSERT_TRUE(m.ok()) << m.err.Text();
  EXPECT_EQ(At(m.value, "A9"), "U001");
  EXPECT_EQ(At(m.value, "A10"), "U002");
  EXPECT_EQ(At(m.value, "A11"), "");  // p3 has no results
  int b1_col = -1;
  for (int c = 2; c < 5; ++c) {
    std::string head = At(m.value, std::string(1, static_cast<char>('A' + c)) + "8");
    if (head == "Jadwal:Tryout & Remedial\nBanksoal:BK-A\nMatpel:Matematika\n") b1_col = c;
  }
  ASSERT_GE(b1_col, 0);
  std::string b1 = std::string(1, static_cast<char>('A' + b1_col));
  EXPECT_EQ(At(m.value, b1 + "9"), " 8/100");
  EXPECT_EQ(At(m.value, b1 + "10"), " 6/100");
  EXPECT_EQ(At(m.value, "E8"), "Jadwal:Susulan\nBanksoal:BK-C\nMatpel:\n");  // the later schedule last
  EXPECT_EQ(At(m.value, "E10"), "-");
  qvtest::XlsxParts mp(matrix);
  EXPECT_EQ(mp.Merges(1), (std::vector<std::string>{"A7:A8", "B7:B8", "C7:E7"}));
  EXPECT_TRUE(mp.Cell(1, "C8").wrap);
  EXPECT_EQ(mp.Height(1, 8), 57);
  EXPECT_EQ(mp.Width(1, 4), 25);
  EXPECT_TRUE(mp.Cell(1, "E10").border);
}

}  // namespace

}  // namespace integration_result_workbooks
