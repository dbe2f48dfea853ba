/*
 * Lays out exam results as a one-sheet workbook in one of two shapes and answers where the file
 * was saved. Both generators begin with Start, which opens the workbook, makes the heading and
 * body formats and writes the filter lines, and end with Finish, which saves it. Cell calls return
 * nothing here: the sheet remembers the first failure and Finish answers it, so a path comes back
 * only after a successful save. Participants keep the order of data, while the columns of
 * GenerateTellomar follow data2 as NewExcel sorted it.
 */
#include "util/text.hpp"
#include "collection/ledger.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "collection/xlsx_writer.hpp"
#include "util/log.hpp"

namespace collection::ledger {

namespace {

std::string Joined(const std::vector<std::string>& names, const char* none) {
  return names.empty() ? std::string(none) : util::Join(names, ",");
}

// The sheet and both formats point into the workbook that wb owns, so they are usable only until
// Finish closes it. Moving a Book moves the pointer and not the writer itself, so they stay valid
// when Start returns.
struct Book {
  std::unique_ptr<collection::XlsxWriter> wb;
  collection::XlsxSheet sheet;
  lxw_format* head = nullptr;
  lxw_format* body = nullptr;
};

domain::Result<Book> Start(const Excel& x, const char* sheet_name, bool wrap_header) {
  auto opened = collection::XlsxWriter::Open(x.storage, "excel-output", "ledger-student-");
  if (!opened.ok()) return opened.err;
  Book b;
  b.wb = std::move(opened.value);
  auto head = collection::ExcelStyleFill1();
  // The headings of GenerateTellomar contain line breaks, which need a wrapping cell to show as
  // separate lines.
  head.wrap = wrap_header;
  b.head = b.wb->Style(head);
  b.body = b.wb->Style(collection::ExcelStyleBorder1());
  b.sheet = b.wb->AddSheet(sheet_name);

  std::vector<std::string> names;
  for (const auto& j : x.jurusan) names.push_back(j.nama);
  const std::string jurusan = Joined(names, "Semua jurusan");
  // The list is reused; without clearing it the groups would follow the jurusan names.
  names.clear();
  for (const auto& g : x.group) names.push_back(g.name);
  const std::string group = Joined(names, "Semua group");
  const std::string event = x.event.id.empty() ? "Semua event" : x.event.name;
  const std::pair<const char*, std::string> title[] = {{"Jurusan", jurusan}, {"Group", group}, {"Event", event}};
  for (int i = 0; i < 3; ++i) {
    // Labels go to A2:A4 and their values to B2:B4, above the headings that start at index 6.
    b.sheet.Text(1 + i, 0, title[i].first, b.body);
    b.sheet.Text(1 + i, 1, title[i].second, b.body);
  }
  return b;
}

domain::Result<std::string> Finish(Book& b) {
  if (auto err = b.wb->Close()) return err;
  return b.wb->RelPath();
}

}  // namespace

std::string PointText(const dto::HasilUjianLedgerData& r) {
  char buf[128];
  // The width of 2 pads single digits, so 5 of 5 reads " 5/ 5" and 12 of 20 reads "12/20".
  std::snprintf(buf, sizeof buf, "%2.f/%2.f", r.check_point_auto + r.check_point_manual, r.check_point_max);
  return buf;
}

Excel NewExcel(std::string storage, std::vector<dto::LedgerPesertaData> data, std::vector<dto::LedgerJadwalData> data2,
               domain::Event event, std::vector<domain::Jurusan> jurusan, std::vector<domain::Group> group) {
  // A stable sort keeps entries with equal Order as the caller passed them, so the columns do not
  // change places between exports.
  std::stable_sort(data2.begin(), data2.end(), [](const auto& a, const auto& b) { return a.Order < b.Order; });
  return Excel{std::move(storage), std::move(event), std::move(jurusan), std::move(group), std::move(data),
               std::move(data2)};
}

domain::Result<std::string> Excel::Generate() const {
  auto started = Start(*this, "Ledger siswa", false);
  if (!started.ok()) return started.err;
  Book& b = started.value;
  auto& s = b.sheet;
  s.Width(0, 0, 31);
  s.Width(1, 2, 41);
  s.Width(3, 6, 21);
  s.Merge(6, 0, 7, 0, "NO UJIAN", b.head);
  s.Merge(6, 1, 7, 1, "NAMA", b.head);
  s.Merge(6, 2, 6, 6, "HASIL", b.head);
  const char* sub[] = {"JADWAL", "BANKSOAL", "MATPEL", "POINT", "NILAI AKHIR"};
  for (int i = 0; i < 5; ++i) s.Text(7, 2 + i, sub[i], b.head);

  int r = 8;
  std::string log;
  for (const auto& row : data) {
    const int n = static_cast<int>(row.results.size());
    // With no results the range below would end at r - 1, above its own first row.
    if (n == 0) continue;
    // A participant with three results starting at r = 8 is logged as "merge-cell: A9 A11".
    log += "merge-cell: " + collection::CellName(r, 0) + " " + collection::CellName(r + n - 1, 0) + "\n";
    s.Merge(r, 0, r + n - 1, 0, row.peserta.no_ujian, b.body);
    s.Merge(r, 1, r + n - 1, 1, row.peserta.name, b.body);
    for (int i = 0; i < n; ++i) {
      const auto& res = row.results[static_cast<std::size_t>(i)];
      s.Text(r + i, 2, res.jadwal_alias, b.body);
      s.Text(r + i, 3, res.banksoal_code, b.body);
      s.Text(r + i, 4, res.matpel_name, b.body);
      s.Text(r + i, 5, PointText(res), b.body);
      // Written as a number, unlike the points text beside it, so that the spreadsheet can
      // calculate with it.
      s.Number(r + i, 6, res.check_point, b.body);
    }
    r += n;
  }
  if (!log.empty()) util::WriteStdout(log);
  return Finish(b);
}

domain::Result<std::string> Excel::GenerateTellomar() const {
  auto started = Start(*this, "Ledger peserta", true);
  if (!started.ok()) return started.err;
  Book& b = started.value;
  auto& s = b.sheet;
  s.Width(0, 0, 31);
  s.Width(1, 1, 41);
  s.Height(7, 57);
  const int pairs = static_cast<int>(data2.size());
  // Pairs fill the columns from index 2, after number and name: three pairs take 2 to 4, and
  // last_col is 4.
  const int last_col = pairs + 1;
  for (int j = 0; j < pairs; ++j) {
    const auto& p = data2[static_cast<std::size_t>(j)];
    s.Text(7, j + 2,
           "Jadwal:" + p.JadwalAlias + "\nBanksoal:" + p.BanksoalCode + "\nMatpel:" + p.MatpelName + "\n", b.head);
  }
  // Without pairs last_col is 1 and the range would run backwards from 2 to 1.
  if (pairs > 0) s.Width(2, last_col, 25);
  s.Merge(6, 0, 7, 0, "NO UJIAN", b.head);
  s.Merge(6, 1, 7, 1, "NAMA", b.head);
  // Without any pair the "HASIL" heading stands alone in C7.
  s.Merge(6, 2, 6, std::max(2, last_col), "HASIL", b.head);

  int r = 8;
  for (const auto& row : data) {
    if (row.results.empty()) continue;
    s.Text(r, 0, row.peserta.no_ujian, b.body);
    s.Text(r, 1, row.peserta.name, b.body);
    std::map<std::string, std::string> points;  // a later result of a pair replaces an earlier one
    // The separator keeps joined ids apart: without it "1" with "23" and "12" with "3" would both
    // become "123".
    for (const auto& res : row.results) points[res.jadwal_id + '\x1f' + res.banksoal_id] = PointText(res);
    for (int j = 0; j < pairs; ++j) {
      const auto& p = data2[static_cast<std::size_t>(j)];
      auto it = points.find(p.JadwalId + '\x1f' + p.BanksoalId);
      // A dash marks a pair the participant has no result for, as distinct from a result of zero
      // points.
      s.Text(r, j + 2, it == points.end() ? "-" : it->second, b.body);
    }
    ++r;
  }
  return Finish(b);
}

}  // namespace collection::ledger
