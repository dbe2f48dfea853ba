#pragma once
// What the project's workbook reader does not give back, read straight from
// the parts of an .xlsx file: merged ranges, cell styles, column widths, row
// heights, the active sheet and cell types. Sheets count from 1 in workbook
// order (xl/worksheets/sheetN.xml as the workbook writer names them).
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// The bytes of one part of the zip; nullopt when the part is missing.
std::optional<std::string> ReadZipPart(const std::string& path, const std::string& part);

struct XlsxCellLook {
  bool exists = false;
  bool border = false;  // thin on all four sides
  std::string fill;     // solid fill RGB in upper case ("FFFDD0"), empty when none
  int rotation = 0;
  bool wrap = false;
  std::string type;     // "s" (text), "n" (number) or "" (blank)
};

class XlsxParts {
 public:
  explicit XlsxParts(std::string path) : path_(std::move(path)) {}
  // Merged ranges of a sheet, e.g. {"A7:A8", "C7:G7"}, in the file's order.
  std::vector<std::string> Merges(int sheet) const;
  XlsxCellLook Cell(int sheet, const std::string& ref) const;
  // Width of a zero-based column as given to the writer (whole widths of 1 or
  // more); nullopt when the sheet leaves it default.
  std::optional<double> Width(int sheet, int col) const;
  // Height of a one-based row (nullopt when default).
  std::optional<double> Height(int sheet, int row) const;
  // Zero-based index of the sheet the workbook opens on.
  int ActiveTab() const;

 private:
  std::string path_;
};

}  // namespace qvtest
