#pragma once
// The small pieces every exported workbook shares, on libxlsxwriter: a
// workbook opened under the storage folder with an unguessable name (the
// folder is served publicly and the files hold pupils' names and scores),
// cached cell styles, cells, merges, widths and heights, and a close that
// reports the first failure of any of them.
//
//   auto wb = collection::XlsxWriter::Open(storage_root, "excel-output", "ledger-student-");
//   if (!wb.ok()) return wb.err;
//   auto sheet = wb.value->AddSheet("Ledger siswa");
//   auto* head = wb.value->Style(collection::ExcelStyleFill1());
//   sheet.Merge(6, 0, 7, 0, "NO UJIAN", head);
//   if (auto err = wb.value->Close()) return err;
//   return wb.value->RelPath();
//
// Rows and columns count from 0 (row 0 is the sheet's row 1, column 0 is A).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/error.hpp"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace collection {

// A cell style: an optional thin black border on all four sides, an optional
// solid fill (RGB, e.g. 0xFFFDD0), a text rotation in degrees (90 reads
// upwards) and wrapped text.
struct CellStyle {
  bool border = false;
  bool has_fill = false;
  std::uint32_t fill = 0;
  int rotation = 0;
  bool wrap = false;
  auto Key() const { return std::tuple(border, has_fill, fill, rotation, wrap); }
};

// The presets the workbooks use.
CellStyle ExcelStyleBorder1();     // thin black border, no fill
CellStyle ExcelStyleFill1();       // border and solid "FFFDD0"
CellStyle ExcelStyleFill2();       // border and solid "c7ffcc"
CellStyle ExcelStyleFill3();       // border and solid "ffc7de"
CellStyle ExcelStyleAlignment1();  // border, "FFFDD0", text rotated 90 degrees

// Column letters of a zero-based column: 0 A, 25 Z, 26 AA, 701 ZZ, 702 AAA.
std::string EncodeToLetters(int col);
// The name of a cell by zero-based row and column: (8, 0) is "A9".
std::string CellName(int row, int col);

class XlsxSheet {
 public:
  XlsxSheet() = default;
  bool valid() const { return ws_ != nullptr; }

  void Text(int row, int col, std::string_view text, lxw_format* fmt = nullptr);
  void Number(int row, int col, double value, lxw_format* fmt = nullptr);
  // Writes `text` over the range with `fmt` on every cell; a range of one cell
  // is written as a plain cell (a one-cell merge is not allowed in the format).
  void Merge(int first_row, int first_col, int last_row, int last_col, std::string_view text,
             lxw_format* fmt = nullptr);
  // An empty cell that carries only the style.
  void Blank(int row, int col, lxw_format* fmt);
  void Width(int first_col, int last_col, double width);
  void Height(int row, double height);
  // The sheet the workbook opens on.
  void Activate();

 private:
  friend class XlsxWriter;
  XlsxSheet(lxw_worksheet* ws, int* first_error) : ws_(ws), err_(first_error) {}
  void Note(int code);
  lxw_worksheet* ws_ = nullptr;
  int* err_ = nullptr;
};

// How a workbook keeps its cells until it is saved. kInMemory: every cell,
// written in any order. kRowByRow: a sheet's rows go to a temporary file as
// they are finished, so a sheet holds one row in memory whatever its length;
// rows must then come in order (a cell, height or merge of a row above the
// one being written is refused and fails Close), and texts are kept in their
// cells instead of the workbook's shared table.
enum class XlsxRows { kInMemory, kRowByRow };

class XlsxWriter {
 public:
  // A workbook to be saved as <root>/<folder>/<prefix><32 random hex digits>.xlsx.
  // `folder` and `prefix` are the caller's own constants, never input; the
  // folder is created (with parents) when the workbook is saved.
  static domain::Result<std::unique_ptr<XlsxWriter>> Open(const std::string& root, const std::string& folder,
                                                          const std::string& prefix,
                                                          XlsxRows rows = XlsxRows::kInMemory);
  ~XlsxWriter();
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  // The path relative to the storage folder ("excel-output/ledger-student-....xlsx").
  const std::string& RelPath() const { return rel_; }
  const std::string& FullPath() const { return full_; }

  // Appends a sheet; names longer than 31 characters or repeated are refused
  // (an invalid sheet, and Close fails).
  XlsxSheet AddSheet(const std::string& name);
  int SheetCount() const { return sheets_; }
  // The format of a style, made once per workbook.
  lxw_format* Style(const CellStyle& style);

  // Saves and releases the workbook. A workbook without sheets gets the empty
  // "Sheet1". Any failure noted before (a cell, merge, style) or while saving
  // is answered, and no partial file is left behind. Later calls do nothing.
  domain::Error Close();

 private:
  XlsxWriter() = default;
  lxw_workbook* wb_ = nullptr;
  std::string root_, folder_, rel_, full_;
  int sheets_ = 0;
  int first_error_ = 0;
  std::map<decltype(CellStyle{}.Key()), lxw_format*> formats_;
};

}  // namespace collection
