#include "collection/banksoal_summary.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "collection/xlsx_writer.hpp"
#include "domain/tipe_soal.hpp"

namespace collection::banksoal_summary {

namespace {

std::string Format(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}
std::string Count(std::int64_t n, const char* suffix = "") { return Format("%lld%s", static_cast<long long>(n), suffix); }
std::string Fixed2(double v, const char* suffix = "") { return Format("%.2f%s", v, suffix); }

}  // namespace

double DifficultyIndex(const domain::SoalSummary& s) {
  if (s.total_done < 1) return 0;
  return static_cast<double>(s.total_correct) / static_cast<double>(s.total_done);
}

std::string_view DifficultyText(double index) {
  if (index < 0.3) return "Sulit";
  if (index <= 0.7) return "Sedang";
  return "Mudah";
}

double DiscriminationIndex(const domain::SoalSummary& s) {
  if (s.total_done < 1) return 0;
  return (s.highest_point - s.lowest_point) / static_cast<double>(s.total_done);
}

std::string_view DiscriminationText(double index) {
  if (index < 0.1) return "Kurang";
  if (index <= 0.2) return "Cukup";
  return "Baik";
}

namespace {

// The bank block (zero-based rows: 3 is the sheet's row 4).
void WriteBankBlock(XlsxSheet& sheet, lxw_format* cell, const domain::Banksoal& bk, const domain::Matpel& mp,
                    const domain::BanksoalSummary& sm) {
  sheet.Text(3, 0, "Kode Banksoal", cell);
  sheet.Merge(3, 1, 3, 2, bk.kode_banksoal, cell);
  sheet.Text(4, 0, "Mata Pelajaran", cell);
  sheet.Merge(4, 1, 4, 2, mp.nama.value_or(""), cell);
  const std::pair<const char*, std::string> block[] = {
      {"Dikerjakan", Count(sm.total_done, " kali")},
      {"Jadwal", Count(sm.total_schedule, " jadwal")},
      {"Rata-rata pengerjaan", Fixed2(sm.avg_duration / 60, " menit")},
      {"Pengerjaan tercepat", Fixed2(static_cast<double>(sm.lowest_duration) / 60, " menit")},
      {"Pengerjaan terlama", Fixed2(static_cast<double>(sm.highest_duration) / 60, " menit")},
      {"Rata-rata nilai", Fixed2(sm.avg_result)},
      {"Nilai terendah", Fixed2(sm.lowest_result)},
      {"Max point", Fixed2(sm.max_point)},
      {"Rata-rata point", Fixed2(sm.avg_point)},
      {"Point terendah", Fixed2(sm.lowest_point)},
      {"Nilai tertinggi", Fixed2(sm.highest_result)},
      {"Point tertinggi", Fixed2(sm.highest_point)},
  };
  int row = 6;
  for (const auto& [label, value] : block) {
    sheet.Text(row, 0, label, cell);
    sheet.Text(row, 1, value, cell);
    ++row;
  }
}

// The table head, sheet rows 21 and 22.
void WriteTableHead(XlsxSheet& sheet, lxw_format* head) {
  const std::pair<int, const char*> tall[] = {
      {0, "Tipe Soal"}, {1, "Dikerjakan"}, {2, "Kosong"}, {3, "Benar"}, {4, "Salah"}};
  for (auto [col, text] : tall) sheet.Merge(20, col, 21, col, text, head);
  sheet.Merge(20, 5, 20, 8, "Point", head);
  sheet.Merge(20, 9, 20, 10, "Index kesukaran", head);
  sheet.Merge(20, 11, 20, 12, "Index daya beda", head);
  sheet.Blank(20, 13, head);
  const char* sub[] = {"Rata-rata", "Tertinggi", "Terendah", "Standard deviasi", "Point",
                       "Interpretasi", "Point", "Interpretasi", "N#"};
  for (int i = 0; i < 9; ++i) sheet.Text(21, 5 + i, sub[i], head);
}

// One row per question, in the bank's order.
void WriteQuestionRows(XlsxSheet& sheet, lxw_format* head, lxw_format* cell, const std::vector<domain::Soal>& sol,
                       const std::unordered_map<std::string, domain::SoalSummary>& solS) {
  int row = 22;
  for (std::size_t i = 0; i < sol.size(); ++i, ++row) {
    const auto& q = sol[i];
    auto found = solS.find(q.id);
    const domain::SoalSummary s = found == solS.end() ? domain::SoalSummary{} : found->second;
    const double difficulty = DifficultyIndex(s);
    const double discrimination = DiscriminationIndex(s);
    const std::string cells[] = {
        std::string(domain::GetQuestionTypeText(q.tipe_soal)),
        Count(s.total_done, " kali"),
        Count(s.total_void),
        Count(s.total_correct),
        Count(s.total_wrong),
        Fixed2(s.avg_point),
        Fixed2(s.highest_point),
        Fixed2(s.lowest_point),
        Fixed2(s.ds_point),
        Fixed2(difficulty),
        std::string(DifficultyText(difficulty)),
        Fixed2(discrimination),
        std::string(DiscriminationText(discrimination)),
    };
    for (int col = 0; col < 13; ++col) sheet.Text(row, col, cells[col], cell);
    sheet.Text(row, 13, Count(static_cast<std::int64_t>(i + 1), "."), head);
  }
}

}  // namespace

domain::Result<std::string> Excel::Generate() const {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The slug holds only a-z, 0-9, "-" and "_", so it cannot leave the folder.
  auto wb = XlsxWriter::Open(cnf_.Storage.Path, "excel-output",
                             Slug(bk_.kode_banksoal) + "-" + std::to_string(seconds) + "-");
  if (!wb.ok()) return wb.err;
  XlsxWriter& w = *wb.value;

  XlsxSheet sheet = w.AddSheet("Summary");
  sheet.Activate();
  sheet.Width(0, 0, 29);
  sheet.Width(1, 1, 20);
  sheet.Width(2, 4, 10);
  sheet.Width(5, 8, 14);
  sheet.Width(9, 12, 10);
  lxw_format* head = w.Style(ExcelStyleFill1());
  lxw_format* cell = w.Style(ExcelStyleBorder1());
  WriteBankBlock(sheet, cell, bk_, mp_, sm_);
  WriteTableHead(sheet, head);
  WriteQuestionRows(sheet, head, cell, sol_, solS_);
  if (auto err = w.Close()) return err;
  return w.RelPath();
}

}  // namespace collection::banksoal_summary
