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
#include <string>
#include <vector>

#include "domain/error.hpp"

namespace helper {

// Rows of the named sheet in order; each row's cells from column A to its last
// non-empty cell, each cell's text as displayed. An error for a file that is not
// a workbook or has no sheet of that name.
//
// Row numbers the sheet skips come back as empty rows, so that rows[i] is the
// sheet's row i+1; columns it skips inside a row come back as "". A cell that
// holds a formula counts as non-empty even when its result is empty text.
domain::Result<std::vector<std::vector<std::string>>> ReadXlsxSheet(const std::string& path,
                                                                    const std::string& sheet_name);

// The names of the sheets in workbook order (an error for a file that is not a workbook).
domain::Result<std::vector<std::string>> XlsxSheetNames(const std::string& path);

}  // namespace helper
