/*
 * Turns a cell's number into the text its format code would show. CompileFormat splits the code
 * into sections, tokenizes each and marks those that hold date parts; FormatNumber then picks a
 * section by the number's sign and renders it through RenderDate or RenderNumber. Rendering leaves
 * the compiled form unchanged, so one compiled code can serve many cells. Conditions, fractions,
 * overlong codes and dates out of range are not errors: the number then comes out through
 * GeneralText.
 */
#include "helper/xlsx_number_format.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>
#include <optional>
#include <string_view>

namespace helper::xlsx {
namespace {

// The spreadsheet itself keeps format codes to 255 characters.
constexpr std::size_t kMaxFormatCode = 255;


}  // namespace

// Infinity, NaN and negative zero come out as "0". Fractions keep up to 15 significant digits,
// which hides binary noise: 0.1 + 0.2 gives "0.3".
std::string GeneralText(double x) {
  if (x == 0 || !std::isfinite(x)) return "0";
  char buf[64];
  // Whole numbers keep every digit while the double holds them exactly:
  // exam numbers and codes typed as numbers must not turn into "1.23E+15".
  if (std::fabs(x) < 1e16 && x == std::trunc(x)) {
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.15g", x);
  std::string s(buf);
  // "%.15g" turns to an exponent below 0.0001 and from 1e15 up; whole numbers under 1e16 have
  // already returned. The rest of the function rewrites that exponent in the spreadsheet's style.
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  // 1e+20 -> 1E+20, 1.5e-07 -> 1.5E-07
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
  return mant + "E" + sign + digits;
}

namespace {

// x >= 0 rounded half-up to `decimals` places on its first 15 significant
// digits, as the spreadsheet shows it (2.675 with "0.00" gives 2.68).
// Gives the integer digits without leading zeros ("0" for none) and exactly
// `decimals` fraction digits.
std::pair<std::string, std::string> FixedDecimal(double x, int decimals) {
  char buf[64];
  // The double nearest 2.675 lies slightly below it, but its 15 significant digits read
  // 2.67500000000000. Two decimals then keep "267", and the "5" after it rounds up to "268".
  std::snprintf(buf, sizeof buf, "%.14e", x);
  std::string s(buf);
  auto e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string d;
  for (std::size_t i = 0; i < e; ++i) {
    if (s[i] >= '0' && s[i] <= '9') d += s[i];
  }
  long point = exp + 1;  // digits before the decimal point
  if (x == 0) {
    d = "0";
    point = 1;
  }
  // For 0.00123 the exponent is -3 and point is -2, so two zeros go in front and the digits become
  // "00123..." with the point before them.
  if (point < 0) {
    d.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  // With large values the 15 digits end before the point: 1e20 needs 21, so six zeros are added.
  if (static_cast<long>(d.size()) < point) d.append(static_cast<std::size_t>(point - static_cast<long>(d.size())), '0');
  std::size_t keep = static_cast<std::size_t>(point + decimals);
  if (d.size() > keep) {
    bool up = d[keep] >= '5';
    d.resize(keep);
    if (up) {
      // Carries through nines from the right. 9.996 to two places turns "999" into "000", runs off
      // the left end and becomes "1000" with the point one place further: 10.00. With keep at 0
      // the loop does not run, so 0.6 to no places becomes "1".
      long i = static_cast<long>(keep) - 1;
      for (; i >= 0; --i) {
        if (d[static_cast<std::size_t>(i)] == '9') {
          d[static_cast<std::size_t>(i)] = '0';
        } else {
          ++d[static_cast<std::size_t>(i)];
          break;
        }
      }
      if (i < 0) {
        d.insert(0, 1, '1');
        ++point;
      }
    }
  } else {
    d.append(keep - d.size(), '0');
  }
  std::string ip = d.substr(0, static_cast<std::size_t>(point));
  std::string fp = d.substr(static_cast<std::size_t>(point));
  std::size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  return {ip, fp};
}

// `w` must be given in lower case, since only the letters of `s` are lowered.
bool IStartsWith(std::string_view s, std::size_t i, std::string_view w) {
  if (i + w.size() > s.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k) {
    char a = s[i + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != w[k]) return false;
  }
  return true;
}

// A stray continuation byte or an invalid lead byte counts as one, so a scan moves on through
// malformed text.
std::size_t Utf8Len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits a format code into its ';' sections, leaving quoted text, escaped
// characters and brackets whole.
std::vector<std::string> SplitSections(std::string_view code) {
  // Starts with one section, so the result is never empty; "0;;" gives three, the last two empty.
  // An unclosed quote or bracket takes the rest of the code with it.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t j = code.find('"', i + 1);
      if (j == std::string_view::npos) j = code.size() - 1;
      out.back() += code.substr(i, j - i + 1);
      i = j;
    } else if (c == '\\' && i + 1 < code.size()) {
      out.back() += code.substr(i, 2);
      ++i;
    } else if (c == '[') {
      std::size_t j = code.find(']', i);
      if (j == std::string_view::npos) j = code.size() - 1;
      out.back() += code.substr(i, j - i + 1);
      i = j;
    } else if (c == ';') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Finds brackets such as "[>=100]" outside quotes and escapes; "[Red]" is no condition.
// CompileFormat gives up the whole format on one, as FormatNumber picks sections by sign alone.
bool HasCondition(const std::string& section) {
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] == '"') {
      std::size_t j = section.find('"', i + 1);
      if (j == std::string::npos) break;
      i = j;
    } else if (section[i] == '\\') {
      ++i;
    } else if (section[i] == '[' && (section[i + 1] == '<' || section[i + 1] == '>' || section[i + 1] == '=')) {
      return true;
    }
  }
  return false;
}

void AppendLit(std::vector<Token>& out, std::string_view t) {
  if (!out.empty() && out.back().kind == Tk::Lit) out.back().text += t;
  else out.push_back({Tk::Lit, std::string(t)});
}

// "[h]", "[mm]", "[ss]": elapsed time; "[$text-locale]": the text; colours
// and locale tags show nothing.
void BracketToken(std::string_view in, std::vector<Token>& out) {
  if (in.empty()) return;
  // `in` is what stood between the brackets. "$€-407" gives the text "€", "mm" an ElapsedM of
  // length 2, and "Red" nothing.
  char f = Lower(in[0]);
  bool same = std::all_of(in.begin(), in.end(), [&](char x) { return Lower(x) == f; });
  if (same && f == 'h') out.push_back({Tk::ElapsedH, "", static_cast<int>(in.size())});
  else if (same && f == 'm') out.push_back({Tk::ElapsedM, "", static_cast<int>(in.size())});
  else if (same && f == 's') out.push_back({Tk::ElapsedS, "", static_cast<int>(in.size())});
  else if (in[0] == '$') AppendLit(out, in.substr(1, in.find('-') == std::string_view::npos ? in.npos : in.find('-') - 1));
}

// A placeholder, keyword or date part at s[i]; false when s[i] is none.
bool PartToken(std::string_view s, std::size_t& i, std::vector<Token>& out) {
  // On a match i moves past it; on false, i and out are unchanged and Tokenize takes the character
  // as text.
  const char c = s[i];
  const char lc = Lower(c);
  if (IStartsWith(s, i, "general")) {
    out.push_back({Tk::General});
    i += 7;
  } else if (IStartsWith(s, i, "am/pm")) {
    out.push_back({Tk::AmPm});
    i += 5;
  } else if (IStartsWith(s, i, "a/p")) {
    out.push_back({Tk::AP, std::string(s.substr(i, 3))});
    i += 3;
  } else if (c == '0' || c == '#' || c == '?' || c == '.' || c == ',' || c == '%' || c == '@') {
    Tk k = c == '0' ? Tk::Zero : c == '#' ? Tk::Hash : c == '?' ? Tk::Quest : c == '.' ? Tk::Point
         : c == ',' ? Tk::Comma : c == '%' ? Tk::Percent : Tk::At;
    out.push_back({k});
    ++i;
  } else if (lc == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
    // "E+00" becomes one token with plus set and len 2. Its digits are counted here and do not
    // become placeholders for LayOut.
    Token t{Tk::Exp};
    t.plus = s[i + 1] == '+';
    i += 2;
    while (i < s.size() && (s[i] == '0' || s[i] == '#')) {
      ++t.len;
      ++i;
    }
    out.push_back(t);
  } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
    // A run of one letter is one part, and its length chooses the style later. "m" starts out as a
    // month wherever it stands; ResolveDateTokens settles which ones are minutes.
    std::size_t j = i;
    while (j < s.size() && Lower(s[j]) == lc) ++j;
    Tk k = lc == 'y' ? Tk::Year : lc == 'm' ? Tk::Month : lc == 'd' ? Tk::Day : lc == 'h' ? Tk::Hour : Tk::Second;
    out.push_back({k, "", static_cast<int>(j - i)});
    i = j;
  } else {
    return false;
  }
  return true;
}

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  // The width of the character after a "_" or "*", which is never shown.
  auto next_len = [&](std::size_t i) { return i + 1 < s.size() ? Utf8Len(static_cast<unsigned char>(s[i + 1])) : 0; };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      std::size_t j = s.find('"', i + 1);
      // An unclosed quote runs to the end; i then lands past the end and the loop stops.
      if (j == std::string_view::npos) j = s.size();
      AppendLit(out, s.substr(i + 1, j - i - 1));
      i = j + 1;
    } else if (c == '\\') {
      if (i + 1 < s.size()) {
        std::size_t n = Utf8Len(static_cast<unsigned char>(s[i + 1]));
        AppendLit(out, s.substr(i + 1, n));
        i += 1 + n;
      } else {
        ++i;
      }
    } else if (c == '_') {
      // Space as wide as the next character.
      AppendLit(out, " ");
      i += 1 + next_len(i);
    } else if (c == '*') {
      // Fill to the column width: nothing in plain text.
      i += 1 + next_len(i);
    } else if (c == '[') {
      std::size_t j = s.find(']', i);
      if (j == std::string_view::npos) j = s.size();
      BracketToken(s.substr(i + 1, j - i - 1), out);
      i = j + 1;
    } else if (!PartToken(s, i, out)) {
      // Unquoted text such as "-", "(" or a multi-byte sign becomes a literal, taken by whole
      // characters.
      std::size_t n = Utf8Len(static_cast<unsigned char>(c));
      AppendLit(out, s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// SubSec is absent because ResolveDateTokens makes it after CompileFormat has asked whether the
// section is a date.
bool IsDatePart(Tk k) {
  switch (k) {
    case Tk::Year: case Tk::Month: case Tk::Day: case Tk::Hour: case Tk::Minute: case Tk::Second:
    case Tk::AmPm: case Tk::AP: case Tk::ElapsedH: case Tk::ElapsedM: case Tk::ElapsedS:
      return true;
    default:
      return false;
  }
}

// Date/time sections: "m" after an hour or before a second means minutes;
// ".0" after seconds is a fraction of a second; other digits are literals.
void ResolveDateTokens(std::vector<Token>& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Tk::Month || t[i].len > 2) continue;
    bool minute = false;
    // Looks for the nearest date part on the left, then on the right if that is no hour. In
    // "yyyy-mm-dd hh:mm:ss" the first "mm" stands between year and day and stays a month; the
    // second follows the hour and becomes minutes.
    for (std::size_t j = i; j-- > 0;) {
      if (t[j].kind == Tk::Lit) continue;
      if (IsDatePart(t[j].kind)) {
        minute = t[j].kind == Tk::Hour || t[j].kind == Tk::ElapsedH;
        break;
      }
    }
    if (!minute) {
      for (std::size_t j = i + 1; j < t.size(); ++j) {
        if (t[j].kind == Tk::Lit) continue;
        if (IsDatePart(t[j].kind)) {
          minute = t[j].kind == Tk::Second || t[j].kind == Tk::ElapsedS;
          break;
        }
      }
    }
    if (minute) t[i].kind = Tk::Minute;
  }
  std::vector<Token> out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool after_sec = !out.empty() && (out.back().kind == Tk::Second || out.back().kind == Tk::ElapsedS);
    if (t[i].kind == Tk::Point && after_sec && i + 1 < t.size() && t[i + 1].kind == Tk::Zero) {
      Token sub{Tk::SubSec};
      while (i + 1 < t.size() && t[i + 1].kind == Tk::Zero) {
        ++sub.len;
        ++i;
      }
      // Further zeros are consumed but not shown: "ss.0000" gives three digits.
      sub.len = std::min(sub.len, 3);
      out.push_back(sub);
      continue;
    }
    switch (t[i].kind) {
      case Tk::Zero: out.push_back({Tk::Lit, "0"}); break;
      case Tk::Hash: out.push_back({Tk::Lit, "#"}); break;
      case Tk::Quest: out.push_back({Tk::Lit, "?"}); break;
      case Tk::Point: out.push_back({Tk::Lit, "."}); break;
      case Tk::Comma: out.push_back({Tk::Lit, ","}); break;
      case Tk::Percent: out.push_back({Tk::Lit, "%"}); break;
      case Tk::General: case Tk::At: case Tk::Exp: break;
      default: out.push_back(t[i]);
    }
  }
  t = std::move(out);
}

// v must not be negative, since the zeros would go before its sign. A longer number is not cut:
// Pad(123, 2) gives "123".
std::string Pad(long long v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A date serial split into the parts a date format shows.
struct DateParts {
  int y = 0;
  unsigned mo = 0, d = 0;
  int wd = 0;  // 0 is Sunday
  int hour = 0, minute = 0, second = 0;
  long long total_sec = 0;  // since the serial's day 0, for elapsed times
  long long sub = 0;        // fraction of the second in `sub_digits` digits
  int sub_digits = 0;
  bool twelve = false;  // an AM/PM part shows the hour on a 12-hour clock
};

// Nothing for negative serials and serials past 9999-12-31 ("####").
std::optional<DateParts> SplitSerial(double v, const std::vector<Token>& t, bool date1904) {
  // The upper bound is the serial of the day after 9999-12-31. Serials of the 1904 system run 1462
  // behind those of the 1900 one, hence the smaller figure.
  if (v < 0 || v >= (date1904 ? 2957004.0 : 2958466.0)) return std::nullopt;
  DateParts p;
  // The finest precision in the section has to be known before the rounding below.
  for (const Token& k : t) {
    if (k.kind == Tk::SubSec) p.sub_digits = std::max(p.sub_digits, k.len);
    if (k.kind == Tk::AmPm || k.kind == Tk::AP) p.twelve = true;
  }
  long long scale = 1;
  for (int i = 0; i < p.sub_digits; ++i) scale *= 10;
  // Times round to the shown precision, carrying into the next day.
  long long units = std::llround(v * 86400.0 * static_cast<double>(scale));
  // Without fraction digits a serial of 1.999999 is 172799.9136 seconds and rounds to 172800: day
  // 2 at 00:00:00, not day 1 at 23:59:60.
  long long days = units / (86400LL * scale);
  p.total_sec = units / scale;
  p.sub = units % scale;
  long long sod = p.total_sec % 86400;
  p.hour = static_cast<int>(sod / 3600), p.minute = static_cast<int>(sod / 60 % 60);
  p.second = static_cast<int>(sod % 60);

  using namespace std::chrono;
  auto set_date = [&](sys_days day) {
    year_month_day ymd{day};
    p.y = static_cast<int>(ymd.year());
    p.mo = static_cast<unsigned>(ymd.month());
    p.d = static_cast<unsigned>(ymd.day());
  };
  if (date1904) {
    set_date(sys_days{year{1904} / 1 / 1} + std::chrono::days{days});
    // Serial 0 is 1 January 1904, a Friday, hence the 5.
    p.wd = static_cast<int>((days + 5) % 7);
    return p;
  }
  // Serial 60 is 29 February 1900, a day that never was but the 1900 system counts.
  if (days == 0) {
    p.y = 1900, p.mo = 1, p.d = 0;
  } else if (days == 60) {
    p.y = 1900, p.mo = 2, p.d = 29;
  } else {
    // Serial 1 is 1 January 1900, counted from 31 December 1899. Past serial 60 the extra day has
    // used up a number, so the count starts a day earlier and serial 61 is 1 March 1900.
    sys_days base = days < 60 ? sys_days{year{1899} / 12 / 31} : sys_days{year{1899} / 12 / 30};
    set_date(base + std::chrono::days{days});
  }
  // Serial 1 counts as a Sunday. From serial 61 on this agrees with the real calendar: 67 % 7 is
  // 4, a Thursday.
  p.wd = static_cast<int>((days + 6) % 7);
  return p;
}

void AppendDatePart(std::string& out, const Token& k, const DateParts& p) {
  switch (k.kind) {
    case Tk::Lit: out += k.text; break;
    case Tk::Year: out += k.len <= 2 ? Pad(p.y % 100, 2) : Pad(p.y, 4); break;
    // Five letters show the initial; four, or more than five, show the full name.
    case Tk::Month:
      if (k.len == 1) out += std::to_string(p.mo);
      else if (k.len == 2) out += Pad(p.mo, 2);
      else if (k.len == 3) out += std::string(kMonths[p.mo - 1]).substr(0, 3);
      else if (k.len == 5) out += kMonths[p.mo - 1][0];
      else out += kMonths[p.mo - 1];
      break;
    case Tk::Day:
      if (k.len == 1) out += std::to_string(p.d);
      else if (k.len == 2) out += Pad(p.d, 2);
      else if (k.len == 3) out += std::string(kDays[p.wd]).substr(0, 3);
      else out += kDays[p.wd];
      break;
    case Tk::Hour: {
      // On the 12-hour clock hour 0 shows as 12 and hour 13 as 1.
      int h = p.twelve ? (p.hour % 12 == 0 ? 12 : p.hour % 12) : p.hour;
      out += Pad(h, k.len >= 2 ? 2 : 1);
      break;
    }
    case Tk::Minute: out += Pad(p.minute, k.len >= 2 ? 2 : 1); break;
    case Tk::Second: out += Pad(p.second, k.len >= 2 ? 2 : 1); break;
    // The fraction is padded to the finest precision in the section and then cut to this part's
    // own length, so 45 with three digits gives ".045", or ".0" where one digit is asked for.
    case Tk::SubSec: out += "." + Pad(p.sub, p.sub_digits).substr(0, static_cast<std::size_t>(k.len)); break;
    case Tk::AmPm: out += p.hour < 12 ? "AM" : "PM"; break;
    case Tk::AP: {
      bool lower = !k.text.empty() && k.text[0] == 'a';
      out += p.hour < 12 ? (lower ? "a" : "A") : (lower ? "p" : "P");
      break;
    }
    // Elapsed parts do not wrap at a day or an hour: serial 1.5 shows 36 for "[h]".
    case Tk::ElapsedH: out += Pad(p.total_sec / 3600, k.len); break;
    case Tk::ElapsedM: out += Pad(p.total_sec / 60, k.len); break;
    case Tk::ElapsedS: out += Pad(p.total_sec, k.len); break;
    default: break;
  }
}

std::optional<std::string> RenderDate(double v, const std::vector<Token>& t, bool date1904) {
  auto parts = SplitSerial(v, t, date1904);
  if (!parts) return std::nullopt;
  std::string out;
  for (const Token& k : t) AppendDatePart(out, k, *parts);
  return out;
}

bool IsDigitTk(Tk k) { return k == Tk::Zero || k == Tk::Hash || k == Tk::Quest; }

// Where a number section's parts stand among its tokens.
struct NumberLayout {
  std::vector<std::size_t> ints, fracs;  // placeholders before and after the point
  std::size_t point;                     // the decimal point, or the token count
  std::size_t exp_at;                    // the exponent, or the token count
  bool grouping = false;                 // a comma between integer placeholders
  int scale_commas = 0;                  // commas right after the last placeholder
};

NumberLayout LayOut(const std::vector<Token>& t, std::size_t exp_at) {
  NumberLayout l{{}, {}, t.size(), exp_at};
  // Stops at the exponent, so placeholders after it are not filled. The first point found is the
  // decimal point.
  for (std::size_t i = 0; i < exp_at; ++i) {
    if (t[i].kind == Tk::Point && l.point == t.size()) l.point = i;
    if (!IsDigitTk(t[i].kind)) continue;
    (i < l.point ? l.ints : l.fracs).push_back(i);
  }
  if (!l.ints.empty())
    for (std::size_t i = l.ints.front(); i < l.ints.back(); ++i)
      if (t[i].kind == Tk::Comma) l.grouping = true;
  // "#,##0," both groups and scales: the first comma lies between placeholders and the last
  // follows them, so 1234567 shows as "1,235".
  std::size_t last_digit = !l.fracs.empty() ? l.fracs.back() : !l.ints.empty() ? l.ints.back() : t.size();
  for (std::size_t i = last_digit + 1; i < t.size() && t[i].kind == Tk::Comma; ++i) ++l.scale_commas;
  return l;
}

// The integer and fraction digits to show, and the exponent when the
// section has one.
struct Digits {
  std::string ip, fp;
  long long exponent = 0;
};

Digits DigitsOf(double x, const NumberLayout& l, bool sci) {
  Digits out;
  const int decimals = static_cast<int>(l.fracs.size());
  if (!sci) {
    std::tie(out.ip, out.fp) = FixedDecimal(x, decimals);
    return out;
  }
  std::size_t nint = std::max<std::size_t>(l.ints.size(), 1);
  long long exponent = x != 0 ? static_cast<long long>(std::floor(std::log10(x))) : 0;
  // The exponent from log10 is a first guess. If the rounded number has more integer digits than
  // placeholders, the next turn tries one higher: 999.96 with "##0.0E+0" first gives "1000.0",
  // then e becomes 3 and the result is "1.0E+3".
  for (int attempt = 0; attempt < 3; ++attempt) {
    long long e = exponent;
    // Several integer placeholders ("##0.0E+0") keep the exponent a multiple of their count.
    const long long n = static_cast<long long>(nint);
    // Rounds down to a multiple of n, also below zero, where plain division would round up. With n
    // at 3, an exponent of 4 becomes 3 and -4 becomes -6, so 0.00012 shows as "120.0E-6".
    if (n > 1) e = (e >= 0 ? e / n : -((-e + n - 1) / n)) * n;
    std::tie(out.ip, out.fp) = FixedDecimal(x == 0 ? 0 : x / std::pow(10.0, static_cast<double>(e)), decimals);
    if (x != 0 && out.ip.size() > nint) {
      ++exponent;  // rounding carried to another digit (9.99 -> 10.0)
      continue;
    }
    exponent = e;
    break;
  }
  out.exponent = exponent;
  return out;
}

// What each placeholder shows. Integer placeholders fill from the right; the
// leftmost takes any extra digits. "0" pads with zeros, "?" with spaces, "#"
// with nothing; optional fraction digits drop away from the right when they
// are zeros.
std::vector<std::string> Placeholders(const std::vector<Token>& t, const NumberLayout& l, const Digits& dg,
                                      const std::function<void(std::string&, char, long)>& digit) {
  std::vector<std::string> emit(t.size());
  const long len = static_cast<long>(dg.ip.size());
  const long p = static_cast<long>(l.ints.size());
  for (long k = 0; k < p; ++k) {
    std::size_t ti = l.ints[static_cast<std::size_t>(p - 1 - k)];
    long pos = len - 1 - k;
    std::string s;
    // With 1234567 in "#,##0" the leftmost of four placeholders takes "1,234," and the other three
    // one digit each; the `digit` callback adds the commas from the count of digits to the right.
    if (k == p - 1 && pos >= 0) {
      for (long q = 0; q <= pos; ++q) digit(s, dg.ip[static_cast<std::size_t>(q)], len - 1 - q);
    } else if (pos >= 0) {
      digit(s, dg.ip[static_cast<std::size_t>(pos)], k);
    } else if (t[ti].kind == Tk::Zero) {
      // "000" shows 7 as "007". The zero goes through `digit` as well, so "0,000" gives "0,007".
      digit(s, '0', k);
    } else if (t[ti].kind == Tk::Quest) {
      s = " ";
    }
    emit[ti] = s;
  }
  // Holds while the digits seen from the right are droppable zeros. 1.5 in "0.0##" loses two
  // zeros; 1.05 in "0.##" keeps its zero, because the 5 is met first.
  bool trailing = true;
  for (std::size_t j = l.fracs.size(); j-- > 0;) {
    std::size_t ti = l.fracs[j];
    char ch = dg.fp[j];
    if (trailing && ch == '0' && t[ti].kind == Tk::Hash) continue;
    if (trailing && ch == '0' && t[ti].kind == Tk::Quest) {
      emit[ti] = " ";
      continue;
    }
    trailing = false;
    emit[ti] = std::string(1, ch);
  }
  return emit;
}

// A section without digit placeholders, or with "General": its text around
// the general number.
std::string RenderGeneralSection(double x, const std::vector<Token>& t) {
  // A section of plain text shows no number, so a quoted dash for zero gives just the dash.
  // Percent signs have already scaled x in RenderNumber.
  std::string out;
  for (const Token& k : t) {
    if (k.kind == Tk::Lit) out += k.text;
    else if (k.kind == Tk::Percent) out += '%';
    else if (k.kind == Tk::General || k.kind == Tk::At) out += GeneralText(x);
  }
  return out;
}

// Places the digits of a number into the placeholders of a section. `x` is
// not negative; the caller adds the sign. Nothing, when the section is
// beyond this reader (fractions).
std::optional<std::string> RenderNumber(double x, const std::vector<Token>& t, bool& zero) {
  // Reports whether the number as shown is zero, which lets FormatNumber leave the minus out.
  zero = false;
  bool has_general = false, has_digit = false;
  int percents = 0;
  std::size_t exp_at = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Tk::General) has_general = true;
    if (IsDigitTk(t[i].kind)) has_digit = true;
    if (t[i].kind == Tk::Percent) ++percents;
    if (t[i].kind == Tk::Exp && exp_at == t.size()) exp_at = i;
    // A slash after a digit placeholder marks a fraction such as "# ?/?"; the caller then falls
    // back to general text.
    if (t[i].kind == Tk::Lit && t[i].text.find('/') != std::string::npos && has_digit) return std::nullopt;
  }
  // Each percent sign multiplies by a hundred: 0.25 in "0%" becomes 25.
  for (int i = 0; i < percents; ++i) x *= 100;
  if (has_general || !has_digit) {
    zero = x == 0;
    return RenderGeneralSection(x, t);
  }

  const NumberLayout l = LayOut(t, exp_at);
  // Commas right after the last placeholder ("0.0,,") divide by a thousand each.
  for (int i = 0; i < l.scale_commas; ++i) x /= 1000;
  const bool sci = exp_at < t.size();
  // Percent signs and commas have scaled x by now, so rounding works on the number as shown.
  Digits dg = DigitsOf(x, l, sci);
  // Clearing the lone "0" leaves it to the placeholders: 0.5 is ".5" in "#.#" and "0.5" in "0.0".
  if (dg.ip == "0") dg.ip.clear();
  // Judged on the rounded digits: -0.001 in "0.00" is zero here and so loses its sign.
  zero = dg.ip.empty() && dg.fp.find_first_not_of('0') == std::string::npos;

  auto digit_with_group = [&](std::string& s, char ch, long right_index) {
    s += ch;
    if (l.grouping && !sci && right_index > 0 && right_index % 3 == 0) s += ',';
  };
  const std::vector<std::string> emit = Placeholders(t, l, dg, digit_with_group);
  const long len = static_cast<long>(dg.ip.size());
  std::string out;
  // 12.5 in ".00" has no integer placeholder; "12" is written on reaching the point, which gives
  // "12.50".
  bool int_written = !l.ints.empty();
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    // With no integer placeholder (".00") the integer digits go before the point.
    if (!int_written && (i == l.point || i == exp_at || (IsDigitTk(k.kind) && i > l.point))) {
      for (long q = 0; q < len; ++q) digit_with_group(out, dg.ip[static_cast<std::size_t>(q)], len - 1 - q);
      int_written = true;
    }
    switch (k.kind) {
      case Tk::Lit: out += k.text; break;
      case Tk::Zero: case Tk::Hash: case Tk::Quest: out += emit[i]; break;
      case Tk::Point: if (i == l.point) out += '.'; break;
      case Tk::Percent: out += '%'; break;
      case Tk::Exp:
        if (i == exp_at) {
          out += 'E';
          // A negative exponent shows its minus under "E-" and "E+" alike; the plus needs "E+".
          if (dg.exponent < 0) out += '-';
          else if (k.plus) out += '+';
          out += Pad(dg.exponent < 0 ? -dg.exponent : dg.exponent, k.len);
        }
        break;
      // Commas end here and write nothing: LayOut has already counted them as grouping or scaling.
      default: break;
    }
  }
  return out;
}

}  // namespace

CompiledFormat CompileFormat(const std::string& code) {
  CompiledFormat f;
  // The spreadsheet itself keeps format codes to 255 characters; a longer
  // one is not a format anyone wrote, and shows as general.
  if (code.empty() || code.size() > kMaxFormatCode || (code.size() == 7 && IStartsWith(code, 0, "general"))) return f;
  std::vector<std::string> sections = SplitSections(code);
  if (sections.empty()) return f;
  for (const std::string& s : sections) {
    if (HasCondition(s)) return f;
  }
  f.general = false;
  for (const std::string& s : sections) {
    CompiledSection c;
    c.tokens = Tokenize(s);
    // The date test comes before ResolveDateTokens, which turns digit placeholders into text and
    // would ruin a number section.
    c.is_date = std::any_of(c.tokens.begin(), c.tokens.end(), [](const Token& k) { return IsDatePart(k.kind); });
    if (c.is_date) ResolveDateTokens(c.tokens);
    f.sections.push_back(std::move(c));
  }
  return f;
}

std::string FormatNumber(double v, const CompiledFormat& f, bool date1904) {
  if (f.general) return GeneralText(v);
  std::size_t pick = 0;
  bool minus = v < 0;
  // A single section serves all numbers, with a minus put in front of negatives. With two or more,
  // the second brings its own sign: -5 in "0.00;(0.00)" is "(5.00)". A fourth section is not
  // picked here.
  if (v < 0 && f.sections.size() >= 2) {
    pick = 1;
    minus = false;
  } else if (v == 0 && f.sections.size() >= 3) {
    pick = 2;
  }
  const CompiledSection& sec = f.sections[pick];
  if (sec.is_date) {
    // Gets v with its sign, so a negative serial falls back to general text.
    std::optional<std::string> r = RenderDate(v, sec.tokens, date1904);
    return r ? *r : GeneralText(v);
  }
  bool zero = false;
  // The sign is taken off here and put back below, unless the section brings its own or the shown
  // number is zero.
  std::optional<std::string> r = RenderNumber(std::fabs(v), sec.tokens, zero);
  if (!r) return GeneralText(v);
  return (minus && !zero) ? "-" + *r : *r;
}

// Workbooks refer to these formats by id without storing the code. An id not listed here shows as
// general.
const char* BuiltinFormat(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    // This one and the next have a slash after a placeholder, so RenderNumber gives nothing and
    // the number shows as general.
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/??";
    // The short date the spreadsheet shows in its default (US) locale.
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yyyy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    // The "* " fill disappears and "_(" and "_)" become one space each, so 5 shows as " 5 " and 0,
    // through the third section, as " - ".
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)";
    // "mm" reads as minutes here because seconds follow it.
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "General";
  }
}

}  // namespace helper::xlsx
