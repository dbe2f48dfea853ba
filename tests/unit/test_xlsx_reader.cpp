/*
 * Checks that a sheet is read back as the rows of text a spreadsheet would display, and that
 * unsuitable or costly workbooks are refused. Each test writes its own file into a private
 * directory, either through libxlsxwriter for ordinary content or as a zip of hand-written XML
 * parts for the rest. It then calls ReadXlsxSheet or XlsxSheetNames and compares the value or the
 * error text. In hand-written workbooks, the relationship ids, style indexes and shared string
 * indexes have to agree across the parts.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "helper/xlsx_reader.hpp"

namespace unit_xlsx_reader {

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Gives each test an empty directory of its own and the helpers that place files in it.
class XlsxReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's files.
    dir_ = fs::temp_directory_path() / ("qv-xlsx-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a directory of
    // this name. Removing one that does not exist is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // A zip of the given parts, for what the workbook writer cannot produce.
  std::string WriteZip(const std::string& name, const std::map<std::string, std::string>& parts,
                       int level = 0) const {
    std::string path = PathOf(name);
    int err = 0;
    // ZIP_TRUNCATE drops the content of an existing file, so the archive holds only the given
    // parts.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // The checks in this helper are EXPECT, not ASSERT: a fatal assertion returns without a value,
    // which a function returning a string cannot do.
    EXPECT_NE(z, nullptr);
    for (const auto& [part, body] : parts) {
      // The last argument 0 means libzip neither copies nor frees the buffer. It reads the bytes
      // when the archive is closed, so parts has to stay alive and unchanged until zip_close
      // returns.
      zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
      zip_int64_t idx = zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE);
      EXPECT_GE(idx, 0);
      // A level of 0 leaves libzip's default compression in place; a higher one asks for deflate
      // at that level.
      if (level > 0) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, level);
    }
    // Only this call writes the archive, so a failure to store any part shows up here.
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }

  fs::path dir_;
};

// The package-level relationship that names xl/workbook.xml as the main part.
const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>)";

// pr goes ahead of the sheet list and carries workbook properties such as the date system; pass an
// empty string for none. Both arguments are inserted as raw XML, and the r prefix that the sheet
// elements use for their ids is declared here.
std::string WorkbookXml(const std::string& pr, const std::string& sheets) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
         pr + "<sheets>" + sheets + "</sheets></workbook>";
}

// rows is raw XML as well, so any text in it has to be escaped by the caller.
std::string SheetXml(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

}  // namespace

// The values the uploads rely on: header row, shared strings, a skipped
// column, a skipped row number, a long numeric exam number, booleans and
// formulas. Where a row ends is the next test's.
TEST_F(XlsxReaderTest, ReadsRowsAsDisplayed) {
  std::string path = PathOf("upload.xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  workbook_add_worksheet(wb, "Other");
  lxw_format* bold = workbook_add_format(wb);
  // The workbook owns its formats and frees them in workbook_close, so nothing here releases bold.
  format_set_bold(bold);

  worksheet_write_string(ws, 0, 0, "kode", nullptr);
  worksheet_write_string(ws, 0, 1, "nama", nullptr);
  worksheet_write_string(ws, 0, 2, " spaced ", nullptr);
  // Row 2: A and C, B skipped.
  worksheet_write_string(ws, 1, 0, "MTK", nullptr);
  // libxlsxwriter counts rows and columns from 0: (1, 2) is cell C2. The skipped B2 has to come
  // back as empty text, or 12 would slide into the second column.
  worksheet_write_number(ws, 1, 2, 12, nullptr);
  // Row 3 absent; row 4: exam number, booleans, a rich string.
  worksheet_write_number(ws, 3, 0, 1234567890123, nullptr);
  worksheet_write_boolean(ws, 3, 1, 1, nullptr);
  worksheet_write_boolean(ws, 3, 2, 0, nullptr);
  // A null format means the default one. The const_cast is needed because the C struct holds a
  // plain char pointer.
  lxw_rich_string_tuple f1 = {nullptr, const_cast<char*>("Bu")};
  lxw_rich_string_tuple f2 = {bold, const_cast<char*>("di")};
  // The null pointer ends the list; the library takes no count. The two pieces are read back
  // joined, as Budi.
  lxw_rich_string_tuple* rich[] = {&f1, &f2, nullptr};
  worksheet_write_rich_string(ws, 3, 3, rich, nullptr);
  // Row 5: formulas with cached results; the last gives empty text but still counts.
  worksheet_write_formula_str(ws, 4, 0, "=\"A\"&\"B\"", nullptr, "AB");
  // The library does not calculate formulas, so the result to be read back is supplied next to the
  // formula.
  worksheet_write_formula_num(ws, 4, 1, "=1+2", nullptr, 3);
  worksheet_write_formula_str(ws, 4, 3, "=\"\"", nullptr, "");
  // Row 6: only the value in column E.
  worksheet_write_string(ws, 5, 4, "E only", nullptr);
  // The file is written only on close, so this has to come before any read.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  auto res = helper::ReadXlsxSheet(path, "Sheet1");
  ASSERT_TRUE(res.ok()) << res.err.Text();
  // The absent third row is kept as an empty one, so index i always stands for sheet row i + 1.
  // Rows are not padded to a common width.
  Rows want = {
      {"kode", "nama", " spaced "},
      {"MTK", "", "12"},
      {},
      {"1234567890123", "TRUE", "FALSE", "Budi"},
      {"AB", "3", "", ""},
      {"", "", "", "", "E only"},
  };
  EXPECT_EQ(res.value, want);

  auto names = helper::XlsxSheetNames(path);
  ASSERT_TRUE(names.ok()) << names.err.Text();
  EXPECT_EQ(names.value, (std::vector<std::string>{"Sheet1", "Other"}));
  auto other = helper::ReadXlsxSheet(path, "Other");
  ASSERT_TRUE(other.ok());
  // A sheet with no cells is a success with no rows, not an error.
  EXPECT_TRUE(other.value.empty());
}

// Where row 2 ends, read to its last value and to its last stored cell. Cells
// as the spreadsheet stores them: a blank that only carries a border (style
// 1), a cell holding the empty shared string, a cell the sheet leaves out, a
// row number it skips, a row stored for its own formatting.
TEST_F(XlsxReaderTest, RowsEndAtTheirLastValueOrLastStoredCell) {
  struct Case {
    const char* name;
    std::string row2;  // the sheet's second <row>, or nothing
    // What row 2 should give under each of the two row ends; they differ only where cells without
    // text close the row.
    std::vector<std::string> last_value, last_stored;
  } cases[] = {
      {"formatted blank after a value", R"(<row r="2"><c r="A2"><v>1</v></c><c r="C2" s="1"/></row>)",
       {"1"}, {"1", "", ""}},
      {"empty text after a value", R"(<row r="2"><c r="A2"><v>1</v></c><c r="C2" t="s"><v>0</v></c></row>)",
       {"1"}, {"1", "", ""}},
      {"cell left out", R"(<row r="2"><c r="A2"><v>1</v></c></row>)", {"1"}, {"1"}},
      {"only formatted blanks", R"(<row r="2"><c r="A2" s="1"/><c r="B2" s="1"/><c r="C2" s="1"/></row>)",
       {}, {"", "", ""}},
      {"row formatted as a whole", R"(<row r="2" s="1" customFormat="1"/>)", {}, {}},
      {"row number skipped", "", {}, {}},
  };
  // The r:id of the sheet in the workbook part has to match rId1 here, and the targets are
  // relative to the xl folder.
  const std::string rels = R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
  // A cell's s attribute is an index into cellXfs counted from 0, so s="1" picks the second entry,
  // the one with the border.
  const std::string styles = R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><borders count="2"><border/><border><left style="thin"/><right style="thin"/><top style="thin"/><bottom style="thin"/></border></borders><cellXfs count="2"><xf numFmtId="0" borderId="0"/><xf numFmtId="0" borderId="1" applyBorder="1"/></cellXfs></styleSheet>)";
  // Index 0 is the empty string and index 1 is h. The index applies only to cells marked t="s";
  // the plain 1 in A2 is a number.
  const std::string shared = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t></t></si><si><t>h</t></si></sst>)";
  // Three header cells make it visible that row 2 is not stretched to the header's width: with B2
  // and C2 left out it stays one cell long under both row ends.
  const std::string header = R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>1</v></c></row>)";
  // A row after the second one forces an empty or skipped row 2 to appear in the result as an
  // empty row instead of just ending the sheet early.
  const std::string last = R"(<row r="3"><c r="A3"><v>3</v></c></row>)";
  int n = 0;
  for (const Case& c : cases) {
    std::string path = WriteZip("row" + std::to_string(++n) + ".xlsx",
                                {{"_rels/.rels", kRootRels},
                                 {"xl/workbook.xml", WorkbookXml("", R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/>)")},
                                 {"xl/_rels/workbook.xml.rels", rels},
                                 {"xl/sharedStrings.xml", shared},
                                 {"xl/styles.xml", styles},
                                 {"xl/worksheets/sheet1.xml", SheetXml(header + c.row2 + last)}});
    // Both reads use the same file, so a difference in the result can come only from the row end.
    // The pointers refer into the current case, which outlives them.
    const std::pair<helper::RowEnd, const std::vector<std::string>*> reads[] = {{helper::RowEnd::kLastValue, &c.last_value},
                                                            {helper::RowEnd::kLastStored, &c.last_stored}};
    for (const auto& [end, row2] : reads) {
      // The empty braces pass default limits, which is only needed to reach the row end argument
      // behind them.
      auto res = helper::ReadXlsxSheet(path, "Sheet1", {}, end);
      ASSERT_TRUE(res.ok()) << c.name << ": " << res.err.Text();
      Rows want = {{"h", "h", "h"}, *row2, {"3"}};
      EXPECT_EQ(res.value, want) << c.name << (end == helper::RowEnd::kLastStored ? ", to the last stored cell" : "");
    }
  }
}

// Every case is one row of the sheet "F": a number in column A under its format.
TEST_F(XlsxReaderTest, NumbersFollowTheirFormat) {
  struct Case {
    // For date formats this is a day count with the time as its fraction: 45366.5 is noon on 15
    // March 2024. Serials 59 and 61 are neighbouring real days, because the 1900 system counts a
    // 29 February 1900 that never existed. A negative value has no date and shows as a plain
    // number.
    double value;
    const char* format;  // nullptr: general; "#14": built-in format 14
    // Halves round away from zero on the decimal digits: 2.675 gives 2.68 although the nearest
    // double lies slightly below it. Each comma after the last digit place divides by 1000, so
    // 1234567 with two of them shows 1.2M. The fraction format falls back to the general display.
    const char* want;
  } cases[] = {
      {12, nullptr, "12"},
      {0.1, nullptr, "0.1"},
      {1234567890123, nullptr, "1234567890123"},
      {3201012345678901, nullptr, "3201012345678901"},
      {-5.5, nullptr, "-5.5"},
      {1e20, nullptr, "1E+20"},
      {3.14159, "0.00", "3.14"},
      {2.675, "0.00", "2.68"},
      {1234567890123, "0", "1234567890123"},
      {1234567, "#,##0", "1,234,567"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {0, "#,##0", "0"},
      {0.5, "#.##", ".5"},
      {0.25, "0%", "25%"},
      {0.1234, "0.00%", "12.34%"},
      {12345, "0.00E+00", "1.23E+04"},
      {15000, "\"Rp \"#,##0", "Rp 15,000"},
      {-42, "#,##0;(#,##0)", "(42)"},
      {1234567, "0.0,,\"M\"", "1.2M"},
      {0, "0;-0;\"zero\"", "zero"},
      {1.25, "[Red]0.0", "1.3"},
      {7, "000", "007"},
      {0.5, "# ?/?", "0.5"},
      {12, "@", "12"},
      {45366, "#14", "3/15/2024"},
      {45366, "yyyy-mm-dd", "2024-03-15"},
      {45366, "dd/mm/yyyy", "15/03/2024"},
      {45366, "[$-409]d mmmm yyyy", "15 March 2024"},
      {45366, "dddd", "Friday"},
      {45366.5, "yyyy-mm-dd hh:mm:ss", "2024-03-15 12:00:00"},
      {0.5208333333333334, "hh:mm", "12:30"},
      {0.75, "h:mm AM/PM", "6:00 PM"},
      {1.5, "[h]:mm", "36:00"},
      {59, "yyyy-mm-dd", "1900-02-28"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      {-1, "yyyy-mm-dd", "-1"},
  };
  std::string path = PathOf("formats.xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "F");
  lxw_row_t row = 0;
  for (const Case& c : cases) {
    lxw_format* f = nullptr;
    if (c.format != nullptr) {
      f = workbook_add_format(wb);
      // Only a digit after the # selects a built-in format, so "#,##0" and "#.##" still go in as
      // custom codes. For "#14" the number is read from the second character on.
      if (c.format[0] == '#' && c.format[1] >= '0' && c.format[1] <= '9') {
        format_set_num_format_index(f, static_cast<uint8_t>(std::stoi(c.format + 1)));
      } else {
        format_set_num_format(f, c.format);
      }
    }
    // One row per case, in order, so that row i of the result belongs to cases[i] below.
    worksheet_write_number(ws, row++, 0, c.value, f);
  }
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  auto res = helper::ReadXlsxSheet(path, "F");
  ASSERT_TRUE(res.ok()) << res.err.Text();
  // Has to be fatal: the loop below indexes the result by the size of cases.
  ASSERT_EQ(res.value.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Guards the access to the first cell in the next check.
    ASSERT_EQ(res.value[i].size(), 1u) << "row " << i + 1;
    EXPECT_EQ(res.value[i][0], c.want) << c.value << " as " << (c.format ? c.format : "General");
  }
}

// What the workbook writer does not produce: inline and rich inline strings,
// escaped characters, error cells, float noise, the 1904 date system, an
// absolute relationship target, prefixed elements and cells without
// references.
TEST_F(XlsxReaderTest, HandWrittenWorkbook) {
  // The leading slash makes the sheet's target count from the root of the package, while
  // styles.xml is relative to the xl folder. There is no shared strings part, and the workbook has
  // to be readable without one.
  std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/data.xml"/>
<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
</Relationships>)";
  // Every element carries the x prefix, so a reader that looks for the bare names would find no
  // styles and show D1 as a number instead of a date.
  std::string styles = R"(<?xml version="1.0" encoding="UTF-8"?>
<x:styleSheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<x:numFmts count="1"><x:numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></x:numFmts>
<x:cellXfs count="2"><x:xf numFmtId="0"/><x:xf numFmtId="164" applyNumberFormat="1"/></x:cellXfs>
</x:styleSheet>)";
  // A1 has two text runs and a phonetic hint, whose x must not end up in the value. In E1, _x005F_
  // stands for an underscore, so the x0041_ behind it stays literal instead of turning into the
  // letter A. The cells of row 3 carry no reference and take their columns by position.
  std::string sheet = SheetXml(
      R"(<row r="1">)"
      R"(<c r="A1" t="inlineStr"><is><r><t>Bu</t></r><r><t xml:space="preserve">di </t></r><rPh sb="0" eb="1"><t>x</t></rPh></is></c>)"
      R"(<c r="B1" t="e"><f>1/0</f><v>#DIV/0!</v></c>)"
      R"(<c r="C1"><v>0.30000000000000004</v></c>)"
      R"(<c r="D1" s="1"><v>0</v></c>)"
      R"(<c r="E1" t="inlineStr"><is><t>a_x000D_b_x005F_x0041_</t></is></c>)"
      R"(<c r="F1" t="str"><f>A1</f><v></v></c>)"
      R"(<c r="G1" s="1"/>)"
      R"(</row>)"
      R"(<row r="3"><c t="inlineStr"><is><t xml:space="preserve"> </t></is></c><c><v>7</v></c></row>)");
  std::string path = WriteZip(
      "hand.xlsx", {{"_rels/.rels", kRootRels},
                    {"xl/workbook.xml", WorkbookXml(R"(<workbookPr date1904="1"/>)",
                                                    R"(<sheet name="Data" sheetId="1" r:id="rId7"/>)")},
                    {"xl/_rels/workbook.xml.rels", rels},
                    {"xl/styles.xml", styles},
                    {"xl/worksheets/data.xml", sheet}});

  auto res = helper::ReadXlsxSheet(path, "Data");
  ASSERT_TRUE(res.ok()) << res.err.Text();
  // Row 1 has seven cells but gives six values: F1, a formula with an empty result, counts, while
  // G1 has only a style and is dropped. Day 0 of the 1904 system is 1 January 1904, and
  // 0.30000000000000004 shows as 0.3.
  Rows want = {{"Budi ", "#DIV/0!", "0.3", "1904-01-01", "a\rb_x0041_", ""}, {}, {" ", "7"}};
  EXPECT_EQ(res.value, want);
}

TEST_F(XlsxReaderTest, RefusesWhatIsNotAWorkbookOrSheet) {
  std::string text = PathOf("notes.xlsx");
  // The temporary stream is flushed and closed at the end of this statement, so the text is on
  // disk before the file is read.
  std::ofstream(text) << "name,email\n";
  std::string plain_zip = WriteZip("plain.zip", {{"readme.txt", "hello"}});
  // The sheet has an id but no relationships part to resolve it. Listing the names still works,
  // since they stand in the workbook part itself.
  std::string workbook = WriteZip(
      "one.xlsx", {{"xl/workbook.xml", WorkbookXml("", R"(<sheet name="Data" sheetId="1" r:id="rId1"/>)")}});

  struct Case {
    std::string path;
    std::string sheet;
    std::string want;  // part of the error text
  } cases[] = {
      {text, "Sheet1", "file is not a valid xlsx workbook"},
      {plain_zip, "Sheet1", "file is not a valid xlsx workbook"},
      {PathOf("missing.xlsx"), "Sheet1", "workbook"},
      {workbook, "Sheet1", "\"Sheet1\""},
  };
  // The cases are a file that is no zip, a zip without a workbook, a path that was never created
  // and a workbook that lacks the requested sheet.
  for (const Case& c : cases) {
    auto res = helper::ReadXlsxSheet(c.path, c.sheet);
    ASSERT_FALSE(res.ok()) << c.path;
    EXPECT_NE(res.err.Text().find(c.want), std::string::npos) << res.err.Text();
  }
  EXPECT_FALSE(helper::XlsxSheetNames(text).ok());
  EXPECT_FALSE(helper::XlsxSheetNames(plain_zip).ok());
  auto names = helper::XlsxSheetNames(workbook);
  ASSERT_TRUE(names.ok()) << names.err.Text();
  EXPECT_EQ(names.value, std::vector<std::string>{"Data"});
}

// A small archive whose sheet inflates past the cap is refused, not read.
TEST_F(XlsxReaderTest, RefusesOversizedPart) {
  // This is 201 MiB of spaces, which deflate shrinks to a small fraction, so the size of the
  // archive gives no hint of what it unpacks to.
  std::string huge(201u << 20, ' ');
  std::string path = WriteZip(
      "bomb.xlsx",
      {{"xl/workbook.xml", WorkbookXml("", R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/>)")},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", huge}},
      1);
  huge.clear();
  auto res = helper::ReadXlsxSheet(path, "Sheet1");
  ASSERT_FALSE(res.ok());
  // Spaces alone are no worksheet either, so a failed read is not enough: the text has to show
  // that the size was the reason.
  EXPECT_NE(res.err.Text().find("too large"), std::string::npos) << res.err.Text();
}

// A workbook may cost little to send and much to read: the text handed back is
// capped, a format code past the spreadsheet's own 255 characters shows as
// general (and is parsed once, not once per cell), and the read stops at its
// deadline.
TEST_F(XlsxReaderTest, CostIsBounded) {
  const std::string rels = R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
  // Both sheets hold 2000 one-cell rows. The first refers to shared string 0 each time, the second
  // shows 1.5 under style 1, whose format is the one given to book.
  std::string shared_cells, number_cells;
  for (int i = 1; i <= 2000; ++i) {
    shared_cells += "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>0</v></c></row>";
    number_cells += "<row r=\"" + std::to_string(i) + "\"><c s=\"1\"><v>1.5</v></c></row>";
  }
  // Writes a complete workbook around the given rows. The format goes unescaped into an XML
  // attribute, so it must not contain a double quote, an ampersand or a less-than sign.
  auto book = [&](const std::string& name, const std::string& rows, const std::string& format) {
    return WriteZip(name, {{"_rels/.rels", kRootRels},
                           {"xl/workbook.xml", WorkbookXml("", R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/>)")},
                           {"xl/_rels/workbook.xml.rels", rels},
                           {"xl/sharedStrings.xml",
                            R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>)" +
                                std::string(4096, 's') + "</t></si></sst>"},
                           {"xl/styles.xml",
                            R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode=")" +
                                format + R"("/></numFmts><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>)"},
                           {"xl/worksheets/sheet1.xml", SheetXml(rows)}},
                   6);
  };

  // 2000 cells of one 4 KiB string: 8 MiB of text.
  std::string amplified = book("amp.xlsx", shared_cells, "0.00");
  helper::XlsxLimits small;
  // 1 MiB is 256 copies of the 4096-byte string, so the cap is reached long before the 2000 rows
  // are done.
  small.max_text = 1 << 20;
  auto capped = helper::ReadXlsxSheet(amplified, "Sheet1", small);
  ASSERT_FALSE(capped.ok());
  EXPECT_NE(capped.err.Text().find("too much text"), std::string::npos) << capped.err.Text();
  // The same file is read in full under the default limits, so the refusal above comes from the
  // cap and not from the workbook.
  EXPECT_TRUE(helper::ReadXlsxSheet(amplified, "Sheet1").ok());

  // A format code of 1 MiB on every cell: general, and quick.
  std::string long_code = "0.00" + std::string(1 << 20, ' ');
  // The clock starts before book is called, so the time to write the file counts towards the bound
  // as well.
  auto start = std::chrono::steady_clock::now();
  auto general = helper::ReadXlsxSheet(book("fmt.xlsx", number_cells, long_code), "Sheet1");
  ASSERT_TRUE(general.ok()) << general.err.Text();
  // Had the long code been applied, its 0.00 would have given 1.50.
  EXPECT_EQ(general.value[0], std::vector<std::string>{"1.5"});
  // The bound is wide, to hold on slow machines, yet going through 1 MiB of format for each of
  // 2000 cells would mean about 2 GiB of scanning.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  auto fixed = helper::ReadXlsxSheet(book("fmt2.xlsx", number_cells, "0.00"), "Sheet1");
  ASSERT_TRUE(fixed.ok());
  // The counterpart: the same cells under a short code do follow it, down to the last row.
  EXPECT_EQ(fixed.value[1999], std::vector<std::string>{"1.50"});

  // A deadline that has passed stops the read.
  helper::XlsxLimits late;
  // Only the deadline differs from the defaults, under which this same file was read above. It is
  // a steady_clock time, so changes to the system clock do not move it.
  late.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  auto stopped = helper::ReadXlsxSheet(amplified, "Sheet1", late);
  ASSERT_FALSE(stopped.ok());
  // Compared in full, unlike the other error texts in these tests, so a change of wording fails
  // here.
  EXPECT_EQ(stopped.err.Text(), "context deadline exceeded");
}

}  // namespace unit_xlsx_reader
