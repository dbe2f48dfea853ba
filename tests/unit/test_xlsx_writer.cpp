/*
 * Checks the spreadsheet writer by writing real .xlsx files and reading them back, both as plain
 * rows through the reader helper and as merges, fills and sizes through the parts helper. Tests
 * that write files use a fixture giving each one its own folder under the system temp directory.
 * The usual path is open, add a sheet, fill it, close, then read, because a workbook dropped
 * without closing leaves no file. Errors made while filling a sheet are expected from the close
 * call, which yields a true value on failure.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "collection/xlsx_writer.hpp"
#include "helper/xlsx_reader.hpp"
#include "support/xlsx_parts.hpp"

namespace unit_xlsx_writer {

namespace fs = std::filesystem;
using collection::XlsxWriter;

namespace {

class XlsxWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. The folder is removed but not created
    // here, so a test that needs it beforehand must make it.
    root_ = fs::temp_directory_path() / ("qv-xlsxw-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// These letters have no zero digit, so the count carries at 26: 25 is Z and 26 is AA, not BA. Two
// letters end at 26 + 676 - 1 = 701, which is ZZ. CellName takes a zero-based row first, so (10,
// 26) gives AA11.
TEST(XlsxLetters, BijectiveBase26) {
  const std::pair<int, const char*> cases[] = {{0, "A"},   {25, "Z"},   {26, "AA"},  {27, "AB"},
                                               {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
  for (auto [n, want] : cases) EXPECT_EQ(collection::EncodeToLetters(n), want) << n;
  EXPECT_EQ(collection::CellName(8, 0), "A9");
  EXPECT_EQ(collection::CellName(10, 26), "AA11");
}

TEST_F(XlsxWriterTest, WritesCellsMergesAndStylesUnderARandomName) {
  auto wb = XlsxWriter::Open(root_.string(), "excel-output", "ledger-student-");
  ASSERT_TRUE(wb.ok()) << wb.err.Text();
  auto& w = *wb.value;
  EXPECT_TRUE(std::regex_match(w.RelPath(), std::regex("excel-output/ledger-student-[0-9a-f]{32}\\.xlsx")));
  auto other = XlsxWriter::Open(root_.string(), "excel-output", "ledger-student-");
  EXPECT_NE(other.value->RelPath(), w.RelPath());

  auto sheet = w.AddSheet("Ledger siswa");
  auto* head = w.Style(collection::ExcelStyleFill1());
  EXPECT_EQ(head, w.Style(collection::ExcelStyleFill1()));  // made once
  auto* rotated = w.Style(collection::ExcelStyleAlignment1());
  // Arguments are first row, first column, last row, last column, all zero-based, so this range is
  // A7:A8.
  sheet.Merge(6, 0, 7, 0, "NO UJIAN", head);
  sheet.Merge(8, 1, 8, 1, "single", nullptr);  // one cell: no merge
  sheet.Text(7, 2, "Pilihan ganda", rotated);
  sheet.Number(9, 3, 55.5, w.Style(collection::ExcelStyleFill2()));
  sheet.Width(0, 0, 31);
  sheet.Height(7, 210);
  ASSERT_FALSE(w.Close());
  EXPECT_FALSE(w.Close());  // a second close does nothing

  auto rows = helper::ReadXlsxSheet(w.FullPath(), "Ledger siswa");
  ASSERT_TRUE(rows.ok()) << rows.err.Text();
  EXPECT_EQ(rows.value[6][0], "NO UJIAN");
  EXPECT_EQ(rows.value[8][1], "single");
  // The reader returns every value as text, so the number is compared as a string.
  EXPECT_EQ(rows.value[9][3], "55.5");
  qvtest::XlsxParts parts(w.FullPath());
  // Exact equality also proves that the one-cell merge at B9 added no range. The parts helper
  // counts sheets from 1.
  EXPECT_EQ(parts.Merges(1), std::vector<std::string>{"A7:A8"});
  auto a7 = parts.Cell(1, "A7");
  EXPECT_TRUE(a7.border);
  EXPECT_EQ(a7.fill, "FFFDD0");
  EXPECT_EQ(parts.Cell(1, "A8").fill, "FFFDD0");  // the merged range carries the style
  EXPECT_EQ(parts.Cell(1, "C8").rotation, 90);
  EXPECT_EQ(parts.Cell(1, "D10").fill, "C7FFCC");
  EXPECT_EQ(parts.Cell(1, "D10").type, "n");
  EXPECT_EQ(parts.Width(1, 0), 31);
  // Height takes the row as numbered in the sheet, so zero-based row 7 is read as 8, while Width
  // above keeps the zero-based column.
  EXPECT_EQ(parts.Height(1, 8), 210);
}

// Row by row: cells, styles, widths and a height-only row read back as in
// memory, texts stored in their cells; a cell above the row being written
// is refused, and the workbook then fails and leaves no file.
TEST_F(XlsxWriterTest, RowByRowKeepsCellsAndRefusesARowAbove) {
  auto wb = XlsxWriter::Open(root_.string(), "excel-output", "rows-", collection::XlsxRows::kRowByRow);
  ASSERT_TRUE(wb.ok()) << wb.err.Text();
  auto& w = *wb.value;
  auto* head = w.Style(collection::ExcelStyleFill1());
  // The second sheet starts again at row 2 after the first ended at row 2008, so the ascending row
  // rule must apply per sheet.
  for (int s = 1; s <= 2; ++s) {
    auto sheet = w.AddSheet("Hasil " + std::to_string(s));
    sheet.Text(2, 1, "Jurusan", head);
    sheet.Width(6, 6, 3);
    sheet.Height(7, 210);  // a row with a height and no cells
    sheet.Text(8, 0, "No", head);
    for (int r = 9; r < 2009; ++r) {
      // Only rows must ascend; within a row, column 6 may come before column 0.
      sheet.Number(r, 6, r, w.Style(collection::ExcelStyleFill2()));  // a later column first
      sheet.Number(r, 0, r - 8);
    }
  }
  ASSERT_FALSE(w.Close());
  auto rows = helper::ReadXlsxSheet(w.FullPath(), "Hasil 2");
  ASSERT_TRUE(rows.ok()) << rows.err.Text();
  // Skipped rows count too: indexes 0 to 2008 make 2009 rows, and the last holds 2008 - 8 = 2000
  // in its first column.
  ASSERT_EQ(rows.value.size(), 2009u);
  EXPECT_EQ(rows.value[2][1], "Jurusan");
  EXPECT_EQ(rows.value[2008][0], "2000");
  EXPECT_EQ(rows.value[2008][6], "2008");
  qvtest::XlsxParts parts(w.FullPath());
  EXPECT_EQ(parts.Cell(2, "B3").fill, "FFFDD0");
  EXPECT_EQ(parts.Cell(2, "B3").type, "s");
  EXPECT_EQ(parts.Cell(2, "G2009").fill, "C7FFCC");
  EXPECT_EQ(parts.Width(2, 6), 3);
  EXPECT_EQ(parts.Height(2, 8), 210);
  EXPECT_FALSE(qvtest::ReadZipPart(w.FullPath(), "xl/sharedStrings.xml").has_value());

  auto late = XlsxWriter::Open(root_.string(), "excel-output", "late-", collection::XlsxRows::kRowByRow);
  auto sheet = late.value->AddSheet("S");
  sheet.Text(5, 0, "row 6");
  sheet.Text(4, 0, "row 5, too late");
  // The refused cell is not checked at the Text call; the failure has to persist until closing.
  EXPECT_TRUE(late.value->Close());
  EXPECT_FALSE(fs::exists(late.value->FullPath()));
}

TEST_F(XlsxWriterTest, AWorkbookWithoutSheetsHoldsTheEmptySheet1) {
  auto wb = XlsxWriter::Open(root_.string(), "excel-output", "x-");
  ASSERT_TRUE(wb.ok());
  ASSERT_FALSE(wb.value->Close());
  auto names = helper::XlsxSheetNames(wb.value->FullPath());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value, std::vector<std::string>{"Sheet1"});
}

TEST_F(XlsxWriterTest, FailuresAreReportedAndLeaveNoFile) {
  {  // a repeated sheet name
    auto wb = XlsxWriter::Open(root_.string(), "excel-output", "dup-");
    wb.value->AddSheet("Hasil 1");
    // The duplicate yields an invalid sheet handle, and the error must still be reported by Close
    // even though the first sheet was added properly.
    EXPECT_FALSE(wb.value->AddSheet("Hasil 1").valid());
    EXPECT_TRUE(wb.value->Close());
    EXPECT_FALSE(fs::exists(wb.value->FullPath()));
  }
  {  // the folder cannot be made: a file stands where it should be
    // The root must exist before the blocking file can be created in it. The inner braces then
    // close the stream, so the file is complete before the writer runs.
    fs::create_directories(root_);
    { std::ofstream(root_ / "blocked") << "x"; }
    auto wb = XlsxWriter::Open(root_.string(), "blocked", "f-");
    wb.value->AddSheet("S");
    EXPECT_TRUE(wb.value->Close());
  }
  {  // dropped without closing: nothing is written
    // Declared outside the inner scope so the path outlives the writer, whose destruction is what
    // this case exercises.
    std::string path;
    {
      auto wb = XlsxWriter::Open(root_.string(), "excel-output", "drop-");
      wb.value->AddSheet("S").Text(0, 0, "x");
      path = wb.value->FullPath();
    }
    EXPECT_FALSE(fs::exists(path));
  }
}

}  // namespace

}  // namespace unit_xlsx_writer
