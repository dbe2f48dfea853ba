#pragma once
// Reader of .xlsx workbooks for the spreadsheet uploads. It gives each cell
// the text the spreadsheet shows for it: shared and inline strings, booleans
// as "TRUE"/"FALSE", cached formula results, error texts, and numbers through
// their number format (general numbers without exponent up to 15 digits, so
// long exam numbers stay whole; dates, times, percents, fixed decimals and
// thousands separators; anything unusual falls back to the general form).
//
// The file is only read: every part is read into memory with a size cap, and
// nothing is written anywhere.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"

namespace helper {

// What one read may cost. A small workbook can name one long shared string in
// many cells, or sparse cells far apart; the text handed back (each cell's
// text and slot) is capped, and the read stops once the deadline has passed.
struct XlsxLimits {
  std::size_t max_text = 64u << 20;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The request's deadline, with the default text cap.
  static XlsxLimits For(const domain::Context& ctx) {
    XlsxLimits l;
    l.deadline = ctx.deadline;
    return l;
  }
};

// Where a row read from a sheet ends.
enum class RowEnd {
  // At its last cell that holds a value or a formula (a formula counts even
  // when its result is empty text); cells that hold nothing are left out.
  kLastValue,
  // At its last stored cell, also one that carries only formatting: the
  // bordered empty rows below a filled-in template read as rows of "".
  kLastStored,
};

// Rows of the named sheet in order; each row's cells from column A to where
// `end` says, each cell's text as displayed. An error for a file that is not
// a workbook or has no sheet of that name.
//
// Row numbers the sheet skips come back as empty rows, so that rows[i] is the
// sheet's row i+1; columns it skips inside a row come back as "".
domain::Result<std::vector<std::vector<std::string>>> ReadXlsxSheet(const std::string& path,
                                                                    const std::string& sheet_name,
                                                                    const XlsxLimits& limits = {},
                                                                    RowEnd end = RowEnd::kLastValue);

// The names of the sheets in workbook order (an error for a file that is not a workbook).
domain::Result<std::vector<std::string>> XlsxSheetNames(const std::string& path);

}  // namespace helper
