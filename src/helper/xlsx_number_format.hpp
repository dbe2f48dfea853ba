#pragma once
// A workbook cell's number as the spreadsheet shows it under its number
// format: general numbers, decimals with grouping and scaling, percentages,
// exponents, literal text and dates and times in either date system. A format
// is compiled once per style, not once per cell.
#include <string>
#include <vector>

namespace helper::xlsx {

enum class Tk {
  Lit, Zero, Hash, Quest, Point, Comma, Percent, Exp, General, At,
  Year, Month, Day, Hour, Minute, Second, SubSec, AmPm, AP, ElapsedH, ElapsedM, ElapsedS,
};

struct Token {
  Tk kind;
  std::string text;  // literal text, or the A/P token as written
  int len = 0;       // run length (yyyy, mm, ...), exponent digits, fraction digits
  bool plus = false; // "E+" shows the sign of positive exponents
};

// A number format split and tokenized once per style, not once per cell.
struct CompiledSection {
  std::vector<Token> tokens;
  bool is_date = false;
};
struct CompiledFormat {
  bool general = true;
  std::vector<CompiledSection> sections;
};

// An empty, "General", over-long or conditional code compiles to general.
CompiledFormat CompileFormat(const std::string& code);
std::string FormatNumber(double v, const CompiledFormat& f, bool date1904);
// The number as the general format shows it.
std::string GeneralText(double x);
// The code of a built-in format id; "General" for ids without one.
const char* BuiltinFormat(int id);

}  // namespace helper::xlsx
