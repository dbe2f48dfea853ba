#pragma once
// What the tests upload: workbooks written with libxlsxwriter, and
// multipart forms carrying one file part as a browser sends them.
#include <string>
#include <utility>
#include <vector>

#include "support/harness.hpp"

namespace qvtest {

// One cell by (row, column), both from 0: a string, or a number written
// from its text.
struct Cell {
  int row;
  int col;
  std::string text;
  bool number = false;
};

// A text that stands for a formula whose result is empty: a cell that is
// there and shows nothing.
extern const std::string kBlankCell;

// The bytes of a workbook of one sheet.
std::string Workbook(const std::vector<Cell>& cells, const std::string& sheet = "Sheet1");
// Rows of text cells from the first row on; empty texts are not stored.
std::string WorkbookRows(const std::vector<std::vector<std::string>>& rows, const std::string& sheet = "Sheet1");
// A filled-in template as a school saves it: the rows (header first) over
// `width` columns, every cell bordered, empty ones too, and `blank_rows`
// bordered empty rows below the last row, as the template leaves them.
std::string BorderedTemplate(const std::vector<std::vector<std::string>>& rows, int width, int blank_rows);

using Fields = std::vector<std::pair<std::string, std::string>>;

// POSTs a multipart form: the text `fields`, then `bytes` as the file part
// `field` named `filename`.
HttpResponse PostFile(const Server& s, const std::string& target, Headers headers, const std::string& field,
                      const std::string& filename, const std::string& bytes,
                      const Fields& fields = {}, const std::string& file_type = "application/octet-stream");

}  // namespace qvtest
