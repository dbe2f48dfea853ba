#include "collection/banksoal_summary.hpp"

#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "collection/xlsx_writer.hpp"
#include "util/unicode.hpp"

namespace collection::banksoal_summary {

namespace {

// The display names of the question types; "" for a number without one.
std::string_view QuestionTypeText(std::int64_t tipe) {
  static constexpr std::string_view kNames[] = {
      "Pilihan ganda", "Esay",         "Listening",           "Pilihan ganda kompleks", "Menjodohkan",
      "Isian singkat", "Mengurutkan",  "Benar salah",         "Setuju tidak",           "Menjodohkan ke banyak",
      "Matrix text",   "Matrix checkbox", "Mengelompokkan",   "Fill blank",             "Pilihan ganda citra",
      "Image Labeling"};
  if (tipe < 1 || tipe > 16) return {};
  return kNames[tipe - 1];
}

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

// Letters that have no decomposition into ASCII.
std::string_view Special(UChar32 c) {
  switch (c) {
    case 0x00DF: return "ss";
    case 0x1E9E: return "SS";
    case 0x00E6: return "ae";
    case 0x00C6: return "AE";
    case 0x0153: return "oe";
    case 0x0152: return "OE";
    case 0x00F8: return "o";
    case 0x00D8: return "O";
    case 0x0111: case 0x00F0: return "d";
    case 0x0110: case 0x00D0: return "D";
    case 0x00FE: return "th";
    case 0x00DE: return "TH";
    case 0x0142: return "l";
    case 0x0141: return "L";
    case 0x0131: return "i";
    case 0x0127: return "h";
    case 0x0126: return "H";
    default: return {};
  }
}

// The ASCII part of the code point's compatibility decomposition ("é" -> "e",
// "ﬁ" -> "fi", "Ａ" -> "A"); "" when it has none.
void AppendAscii(std::string& out, UChar32 c) {
  if (auto s = Special(c); !s.empty()) {
    out += s;
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status)) return;
  UChar buf[32];
  int32_t n = unorm2_getDecomposition(nfkd, c, buf, 32, &status);
  if (U_FAILURE(status) || n <= 0) return;
  for (int32_t i = 0; i < n; ++i)
    if (buf[i] < 0x80) out += static_cast<char>(buf[i]);
}

}  // namespace

std::string Slug(std::string_view text) {
  text = util::TrimUnicodeSpace(text);
  std::string ascii;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(bytes, i, len, c);
    if (c < 0) continue;  // not UTF-8: dropped
    if (c == '&') ascii += "and";
    else if (c == '@') ascii += "at";
    else if (c == '"' || c == '\'' || c == 0x2019) continue;
    else if (c >= 0x2012 && c <= 0x2015) ascii += '-';
    else if (c < 0x80) ascii += static_cast<char>(c);
    else AppendAscii(ascii, c);
  }
  std::string out;
  for (char ch : ascii) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!keep) ch = '-';
    if (ch == '-' && !out.empty() && out.back() == '-') continue;
    out += ch;
  }
  auto trim = [](char ch) { return ch == '-' || ch == '_'; };
  std::size_t b = 0, e = out.size();
  while (b < e && trim(out[b])) ++b;
  while (e > b && trim(out[e - 1])) --e;
  return out.substr(b, e - b);
}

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
  lxw_format* style0 = w.Style(ExcelStyleFill1());
  lxw_format* style1 = w.Style(ExcelStyleBorder1());

  // The bank block (zero-based rows: 3 is the sheet's row 4).
  sheet.Text(3, 0, "Kode Banksoal", style1);
  sheet.Merge(3, 1, 3, 2, bk_.kode_banksoal, style1);
  sheet.Text(4, 0, "Mata Pelajaran", style1);
  sheet.Merge(4, 1, 4, 2, mp_.nama.value_or(""), style1);
  const std::pair<const char*, std::string> block[] = {
      {"Dikerjakan", Count(sm_.total_done, " kali")},
      {"Jadwal", Count(sm_.total_schedule, " jadwal")},
      {"Rata-rata pengerjaan", Fixed2(sm_.avg_duration / 60, " menit")},
      {"Pengerjaan tercepat", Fixed2(static_cast<double>(sm_.lowest_duration) / 60, " menit")},
      {"Pengerjaan terlama", Fixed2(static_cast<double>(sm_.highest_duration) / 60, " menit")},
      {"Rata-rata nilai", Fixed2(sm_.avg_result)},
      {"Nilai terendah", Fixed2(sm_.lowest_result)},
      {"Max point", Fixed2(sm_.max_point)},
      {"Rata-rata point", Fixed2(sm_.avg_point)},
      {"Point terendah", Fixed2(sm_.lowest_point)},
      {"Nilai tertinggi", Fixed2(sm_.highest_result)},
      {"Point tertinggi", Fixed2(sm_.highest_point)},
  };
  int row = 6;
  for (const auto& [label, value] : block) {
    sheet.Text(row, 0, label, style1);
    sheet.Text(row, 1, value, style1);
    ++row;
  }

  // The table head, sheet rows 21 and 22.
  const std::pair<int, const char*> tall[] = {
      {0, "Tipe Soal"}, {1, "Dikerjakan"}, {2, "Kosong"}, {3, "Benar"}, {4, "Salah"}};
  for (auto [col, text] : tall) sheet.Merge(20, col, 21, col, text, style0);
  sheet.Merge(20, 5, 20, 8, "Point", style0);
  sheet.Merge(20, 9, 20, 10, "Index kesukaran", style0);
  sheet.Merge(20, 11, 20, 12, "Index daya beda", style0);
  sheet.Blank(20, 13, style0);
  const char* sub[] = {"Rata-rata", "Tertinggi", "Terendah", "Standard deviasi", "Point",
                       "Interpretasi", "Point", "Interpretasi", "N#"};
  for (int i = 0; i < 9; ++i) sheet.Text(21, 5 + i, sub[i], style0);

  // One row per question, in the bank's order.
  row = 22;
  for (std::size_t i = 0; i < sol_.size(); ++i, ++row) {
    const auto& q = sol_[i];
    auto found = solS_.find(q.id);
    const domain::SoalSummary s = found == solS_.end() ? domain::SoalSummary{} : found->second;
    const double difficulty = DifficultyIndex(s);
    const double discrimination = DiscriminationIndex(s);
    const std::string cells[] = {
        std::string(QuestionTypeText(q.tipe_soal)),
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
    for (int col = 0; col < 13; ++col) sheet.Text(row, col, cells[col], style1);
    sheet.Text(row, 13, Count(static_cast<std::int64_t>(i + 1), "."), style0);
  }

  if (auto err = w.Close()) return err;
  return w.RelPath();
}

}  // namespace collection::banksoal_summary
