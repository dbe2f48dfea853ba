/*
 * Builds workbooks and multipart requests as byte strings for upload tests. The workbook writers
 * save to a uniquely named file, read it back and delete it, so callers only handle bytes.
 * PostFile wraps such bytes in a form and sends it through the test server's Request.
 */
#include "support/uploads.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <filesystem>

#include "util/ids.hpp"
#include "util/random.hpp"

namespace qvtest {

// Compared by value in Workbook, so this exact text can't be written there as an ordinary string.
const std::string kBlankCell = "<blank>";

std::string Workbook(const std::vector<Cell>& cells, const std::string& sheet) {
  // Not in TMPDIR: some tests watch that folder for uploads left behind.
  std::string path = "/tmp/qv-wb-" + util::NewUUID() + ".xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.c_str());
  for (const auto& c : cells) {
    auto row = static_cast<lxw_row_t>(c.row);
    auto col = static_cast<lxw_col_t>(c.col);
    // The number flag is tested first, and std::stod throws when the text doesn't start with a
    // number. An empty text writes no cell at all, unlike kBlankCell, which leaves a formula in
    // the sheet.
    if (c.number)
      worksheet_write_number(ws, row, col, std::stod(c.text), nullptr);
    else if (c.text == kBlankCell)
      worksheet_write_formula_str(ws, row, col, "=\"\"", nullptr, "");
    else if (!c.text.empty())
      worksheet_write_string(ws, row, col, c.text.c_str(), nullptr);
  }
  // Closing is what writes the file, so it has to come before the read.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

std::string WorkbookRows(const std::vector<std::vector<std::string>>& rows, const std::string& sheet) {
  std::vector<Cell> cells;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      cells.push_back({static_cast<int>(r), static_cast<int>(c), rows[r][c]});
  return Workbook(cells, sheet);
}

std::string BorderedTemplate(const std::vector<std::vector<std::string>>& rows, int width, int blank_rows) {
  std::string path = "/tmp/qv-wb-" + util::NewUUID() + ".xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  lxw_format* border = workbook_add_format(wb);
  format_set_border(border, LXW_BORDER_THIN);
  // 3 rows with 5 blank rows and a width of 4 give 8 * 4 = 32 stored cells.
  const int height = static_cast<int>(rows.size()) + blank_rows;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      auto row = static_cast<lxw_row_t>(r);
      auto col = static_cast<lxw_col_t>(c);
      // Rows may be shorter than width and are filled up with bordered blanks; texts beyond width
      // are left out.
      const bool filled = r < static_cast<int>(rows.size()) && c < static_cast<int>(rows[r].size()) &&
                          !rows[r][c].empty();
      // A blank cell is stored only because it has a format; without the border the library would
      // skip it. Here kBlankCell has no special meaning and is written as plain text.
      if (filled)
        worksheet_write_string(ws, row, col, rows[r][c].c_str(), border);
      else
        worksheet_write_blank(ws, row, col, border);
    }
  }
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

HttpResponse PostFile(const Server& s, const std::string& target, Headers headers, const std::string& field,
                      const std::string& filename, const std::string& bytes,
                      const Fields& fields, const std::string& file_type) {
  // The boundary must not occur inside the file's bytes, which 16 random characters make very
  // unlikely.
  const std::string boundary = "----qv" + util::GenerateRandomString(16);
  std::string body;
  // Text fields go before the file, so a server reading the form in order knows them when the file
  // starts. Names and values are inserted as given, without escaping.
  for (const auto& [k, v] : fields)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
          "\"\r\nContent-Type: " + file_type + "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  // The header names the boundary without the two dashes that precede it in the body.
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  return s.Request("POST", target, body, std::move(headers));
}

}  // namespace qvtest
