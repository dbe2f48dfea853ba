#include "helper/xlsx_reader.hpp"

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "util/text.hpp"

namespace helper {
namespace {

using domain::Error;
using Rows = std::vector<std::vector<std::string>>;

const char* const kNotWorkbook = "file is not a valid xlsx workbook";

// A part inflating past this is refused: a few kilobytes of zip can claim
// gigabytes of XML.
constexpr zip_uint64_t kMaxPartSize = 200ull << 20;
// Sparse cell references ("XFD1048576") make large rows out of a tiny file;
// the cells handed back, gaps included, are capped.
constexpr std::size_t kMaxCells = 10'000'000;
constexpr long kMaxRow = 1048576;
constexpr long kMaxCol = 16384;
constexpr std::size_t kMaxFormatCode = 255;
const char* const kDeadline = "context deadline exceeded";

// ---------------------------------------------------------------------------
// Zip access

struct ZipCloser {
  // Read-only: discard never writes the archive back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

Error OpenZip(const std::string& path, ZipPtr& out) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z != nullptr) {
    out.reset(z);
    return {};
  }
  if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) return Error::New(kNotWorkbook);
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string text = std::string("cannot open workbook file: ") + zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return Error::New(text);
}

// Reads one part by name (OPC names are case-insensitive). `found` tells a
// missing part apart from a damaged one.
Error ReadPart(zip_t* z, const std::string& name, std::string& data, bool& found) {
  found = false;
  data.clear();
  zip_int64_t idx = zip_name_locate(z, name.c_str(), ZIP_FL_NOCASE);
  if (idx < 0) return {};
  found = true;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > kMaxPartSize) {
    return Error::New("workbook part " + name + " is too large");
  }
  zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
  if (f == nullptr) return Error::New(std::string(kNotWorkbook) + ": cannot read " + name);
  char buf[65536];
  Error err;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      err = Error::New(std::string(kNotWorkbook) + ": cannot read " + name);
      break;
    }
    if (n == 0) break;
    // The stated size may lie; count what actually inflates.
    if (data.size() + static_cast<std::size_t>(n) > kMaxPartSize) {
      err = Error::New("workbook part " + name + " is too large");
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  zip_fclose(f);
  if (err) data.clear();
  return err;
}

// Reads and parses a part; a missing part leaves `found` false and `doc` empty.
Error LoadXml(zip_t* z, const std::string& name, std::string& buffer, pugi::xml_document& doc, bool& found) {
  if (Error e = ReadPart(z, name, buffer, found); e || !found) return e;
  // Whitespace-only text nodes matter: <t xml:space="preserve"> </t> is a cell.
  pugi::xml_parse_result r =
      doc.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!r) return Error::New(std::string(kNotWorkbook) + ": " + name + " is not valid XML");
  return {};
}

// ---------------------------------------------------------------------------
// XML helpers; element and attribute names are matched without their prefix
// because some writers qualify every element ("x:row").

std::string_view Local(const char* name) {
  std::string_view s(name);
  auto p = s.find(':');
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

pugi::xml_node Child(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && Local(c.name()) == name) return c;
  }
  return {};
}

template <class F>
void EachChild(pugi::xml_node n, std::string_view name, F&& f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && Local(c.name()) == name) f(c);
  }
}

const char* Attr(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (Local(a.name()) == name) return a.value();
  }
  return nullptr;
}

pugi::xml_node Root(const pugi::xml_document& doc) { return doc.document_element(); }

// Cell text stores characters XML cannot carry as "_xHHHH_" (Excel writes a
// carriage return as "_x000D_" and a literal "_x" as "_x005F_x").
bool HexEscapeAt(std::string_view s, std::size_t i, unsigned& cp) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
  unsigned v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = s[k];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  cp = v;
  return true;
}

std::string DecodeXString(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    if (!HexEscapeAt(s, i, cp)) {
      out += s[i++];
      continue;
    }
    i += 7;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned lo = 0;
      if (HexEscapeAt(s, i, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        i += 7;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    util::AppendUtf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

// Text of a shared-string item or an inline string: plain <t>, or rich-text
// runs <r><t> joined; phonetic hints (<rPh>) are not part of the text.
std::string StringItemText(pugi::xml_node si) {
  std::string out;
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view n = Local(c.name());
    if (n == "t") {
      out += c.child_value();
    } else if (n == "r") {
      EachChild(c, "t", [&](pugi::xml_node t) { out += t.child_value(); });
    }
  }
  return DecodeXString(std::move(out));
}

// ---------------------------------------------------------------------------
// Number formats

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
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  // 1e+20 -> 1E+20, 1.5e-07 -> 1.5E-07
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() > 2 && digits[0] == '0') digits.erase(0, 1);
  return mant + "E" + sign + digits;
}

// x >= 0 rounded half-up to `decimals` places on its first 15 significant
// digits, as the spreadsheet shows it (2.675 with "0.00" gives 2.68).
// Gives the integer digits without leading zeros ("0" for none) and exactly
// `decimals` fraction digits.
std::pair<std::string, std::string> FixedDecimal(double x, int decimals) {
  char buf[64];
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
  if (point < 0) {
    d.insert(0, static_cast<std::size_t>(-point), '0');
    point = 0;
  }
  if (static_cast<long>(d.size()) < point) d.append(static_cast<std::size_t>(point - static_cast<long>(d.size())), '0');
  std::size_t keep = static_cast<std::size_t>(point + decimals);
  if (d.size() > keep) {
    bool up = d[keep] >= '5';
    d.resize(keep);
    if (up) {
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

bool IStartsWith(std::string_view s, std::size_t i, std::string_view w) {
  if (i + w.size() > s.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k) {
    char a = s[i + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != w[k]) return false;
  }
  return true;
}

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

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  auto lit = [&](std::string_view t) {
    if (!out.empty() && out.back().kind == Tk::Lit) out.back().text += t;
    else out.push_back({Tk::Lit, std::string(t)});
  };
  auto run = [&](std::size_t i, char c) {
    std::size_t j = i;
    while (j < s.size() && Lower(s[j]) == c) ++j;
    return j - i;
  };
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    char lc = Lower(c);
    if (c == '"') {
      std::size_t j = s.find('"', i + 1);
      if (j == std::string_view::npos) j = s.size();
      lit(s.substr(i + 1, j - i - 1));
      i = j + 1;
    } else if (c == '\\') {
      if (i + 1 < s.size()) {
        std::size_t n = Utf8Len(static_cast<unsigned char>(s[i + 1]));
        lit(s.substr(i + 1, n));
        i += 1 + n;
      } else {
        ++i;
      }
    } else if (c == '_') {
      // Space as wide as the next character.
      lit(" ");
      i += 1 + (i + 1 < s.size() ? Utf8Len(static_cast<unsigned char>(s[i + 1])) : 0);
    } else if (c == '*') {
      // Fill to the column width: nothing in plain text.
      i += 1 + (i + 1 < s.size() ? Utf8Len(static_cast<unsigned char>(s[i + 1])) : 0);
    } else if (c == '[') {
      std::size_t j = s.find(']', i);
      if (j == std::string_view::npos) j = s.size();
      std::string_view in = s.substr(i + 1, j - i - 1);
      i = j + 1;
      if (!in.empty()) {
        char f = Lower(in[0]);
        bool same = std::all_of(in.begin(), in.end(), [&](char x) { return Lower(x) == f; });
        if (same && f == 'h') out.push_back({Tk::ElapsedH, "", static_cast<int>(in.size())});
        else if (same && f == 'm') out.push_back({Tk::ElapsedM, "", static_cast<int>(in.size())});
        else if (same && f == 's') out.push_back({Tk::ElapsedS, "", static_cast<int>(in.size())});
        else if (in[0] == '$') lit(in.substr(1, in.find('-') == std::string_view::npos ? in.npos : in.find('-') - 1));
        // colours and locale tags show nothing
      }
    } else if (IStartsWith(s, i, "general")) {
      out.push_back({Tk::General});
      i += 7;
    } else if (IStartsWith(s, i, "am/pm")) {
      out.push_back({Tk::AmPm});
      i += 5;
    } else if (IStartsWith(s, i, "a/p")) {
      out.push_back({Tk::AP, std::string(s.substr(i, 3))});
      i += 3;
    } else if (c == '0' || c == '#' || c == '?') {
      out.push_back({c == '0' ? Tk::Zero : c == '#' ? Tk::Hash : Tk::Quest});
      ++i;
    } else if (c == '.') {
      out.push_back({Tk::Point});
      ++i;
    } else if (c == ',') {
      out.push_back({Tk::Comma});
      ++i;
    } else if (c == '%') {
      out.push_back({Tk::Percent});
      ++i;
    } else if (lc == 'e' && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      Token t{Tk::Exp};
      t.plus = s[i + 1] == '+';
      i += 2;
      while (i < s.size() && (s[i] == '0' || s[i] == '#')) {
        ++t.len;
        ++i;
      }
      out.push_back(t);
    } else if (c == '@') {
      out.push_back({Tk::At});
      ++i;
    } else if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
      std::size_t n = run(i, lc);
      Tk k = lc == 'y' ? Tk::Year : lc == 'm' ? Tk::Month : lc == 'd' ? Tk::Day : lc == 'h' ? Tk::Hour : Tk::Second;
      out.push_back({k, "", static_cast<int>(n)});
      i += n;
    } else {
      std::size_t n = Utf8Len(static_cast<unsigned char>(c));
      lit(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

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

std::string Pad(long long v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::optional<std::string> RenderDate(double v, const std::vector<Token>& t, bool date1904) {
  // Negative serials and serials past 9999-12-31 show as "####".
  if (v < 0 || v >= (date1904 ? 2957004.0 : 2958466.0)) return std::nullopt;
  int sub_digits = 0;
  bool twelve = false;
  for (const Token& k : t) {
    if (k.kind == Tk::SubSec) sub_digits = std::max(sub_digits, k.len);
    if (k.kind == Tk::AmPm || k.kind == Tk::AP) twelve = true;
  }
  long long scale = 1;
  for (int i = 0; i < sub_digits; ++i) scale *= 10;
  // Times round to the shown precision, carrying into the next day.
  long long units = std::llround(v * 86400.0 * static_cast<double>(scale));
  long long per_day = 86400LL * scale;
  long long days = units / per_day;
  long long total_sec = units / scale;
  long long sub = units % scale;
  long long sod = total_sec % 86400;
  int hour = static_cast<int>(sod / 3600), minute = static_cast<int>(sod / 60 % 60), second = static_cast<int>(sod % 60);

  using namespace std::chrono;
  int y = 0;
  unsigned mo = 0, d = 0;
  int wd = 0;
  if (date1904) {
    year_month_day ymd{sys_days{year{1904} / 1 / 1} + std::chrono::days{days}};
    y = static_cast<int>(ymd.year());
    mo = static_cast<unsigned>(ymd.month());
    d = static_cast<unsigned>(ymd.day());
    wd = static_cast<int>((days + 5) % 7);
  } else {
    // Serial 60 is 29 February 1900, a day that never was but the 1900 system counts.
    if (days == 0) {
      y = 1900, mo = 1, d = 0;
    } else if (days == 60) {
      y = 1900, mo = 2, d = 29;
    } else {
      sys_days base = days < 60 ? sys_days{year{1899} / 12 / 31} : sys_days{year{1899} / 12 / 30};
      year_month_day ymd{base + std::chrono::days{days}};
      y = static_cast<int>(ymd.year());
      mo = static_cast<unsigned>(ymd.month());
      d = static_cast<unsigned>(ymd.day());
    }
    wd = static_cast<int>((days + 6) % 7);
  }

  std::string out;
  for (const Token& k : t) {
    switch (k.kind) {
      case Tk::Lit: out += k.text; break;
      case Tk::Year: out += k.len <= 2 ? Pad(y % 100, 2) : Pad(y, 4); break;
      case Tk::Month:
        if (k.len == 1) out += std::to_string(mo);
        else if (k.len == 2) out += Pad(mo, 2);
        else if (k.len == 3) out += std::string(kMonths[mo - 1]).substr(0, 3);
        else if (k.len == 5) out += kMonths[mo - 1][0];
        else out += kMonths[mo - 1];
        break;
      case Tk::Day:
        if (k.len == 1) out += std::to_string(d);
        else if (k.len == 2) out += Pad(d, 2);
        else if (k.len == 3) out += std::string(kDays[wd]).substr(0, 3);
        else out += kDays[wd];
        break;
      case Tk::Hour: {
        int h = twelve ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
        out += Pad(h, k.len >= 2 ? 2 : 1);
        break;
      }
      case Tk::Minute: out += Pad(minute, k.len >= 2 ? 2 : 1); break;
      case Tk::Second: out += Pad(second, k.len >= 2 ? 2 : 1); break;
      case Tk::SubSec: out += "." + Pad(sub, sub_digits).substr(0, static_cast<std::size_t>(k.len)); break;
      case Tk::AmPm: out += hour < 12 ? "AM" : "PM"; break;
      case Tk::AP: {
        bool lower = !k.text.empty() && k.text[0] == 'a';
        out += hour < 12 ? (lower ? "a" : "A") : (lower ? "p" : "P");
        break;
      }
      case Tk::ElapsedH: out += Pad(total_sec / 3600, k.len); break;
      case Tk::ElapsedM: out += Pad(total_sec / 60, k.len); break;
      case Tk::ElapsedS: out += Pad(total_sec, k.len); break;
      default: break;
    }
  }
  return out;
}

bool IsDigitTk(Tk k) { return k == Tk::Zero || k == Tk::Hash || k == Tk::Quest; }

// Places the digits of a number into the placeholders of a section. `x` is
// not negative; the caller adds the sign. Nothing, when the section is
// beyond this reader (fractions).
std::optional<std::string> RenderNumber(double x, const std::vector<Token>& t, bool& zero) {
  zero = false;
  bool has_general = false, has_digit = false;
  int percents = 0;
  std::size_t exp_at = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Tk::General) has_general = true;
    if (IsDigitTk(t[i].kind)) has_digit = true;
    if (t[i].kind == Tk::Percent) ++percents;
    if (t[i].kind == Tk::Exp && exp_at == t.size()) exp_at = i;
    if (t[i].kind == Tk::Lit && t[i].text.find('/') != std::string::npos && has_digit) return std::nullopt;
  }
  for (int i = 0; i < percents; ++i) x *= 100;
  if (has_general || !has_digit) {
    std::string out;
    for (const Token& k : t) {
      if (k.kind == Tk::Lit) out += k.text;
      else if (k.kind == Tk::Percent) out += '%';
      else if (k.kind == Tk::General || k.kind == Tk::At) out += GeneralText(x);
    }
    zero = x == 0;
    return out;
  }

  // Placeholders before and after the decimal point (up to the exponent).
  std::vector<std::size_t> ints, fracs;
  std::size_t point = t.size();
  for (std::size_t i = 0; i < exp_at; ++i) {
    if (t[i].kind == Tk::Point && point == t.size()) point = i;
    if (!IsDigitTk(t[i].kind)) continue;
    (i < point ? ints : fracs).push_back(i);
  }
  bool grouping = false;
  int scale_commas = 0;
  if (!ints.empty()) {
    for (std::size_t i = ints.front(); i < ints.back(); ++i) {
      if (t[i].kind == Tk::Comma) grouping = true;
    }
  }
  // Commas right after the last placeholder ("0.0,,") divide by a thousand each.
  std::size_t last_digit = !fracs.empty() ? fracs.back() : !ints.empty() ? ints.back() : t.size();
  for (std::size_t i = last_digit + 1; i < t.size() && t[i].kind == Tk::Comma; ++i) ++scale_commas;
  for (int i = 0; i < scale_commas; ++i) x /= 1000;

  int decimals = static_cast<int>(fracs.size());
  std::string ip, fp;
  long long exponent = 0;
  bool sci = exp_at < t.size();
  if (sci) {
    std::size_t nint = std::max<std::size_t>(ints.size(), 1);
    if (x != 0) exponent = static_cast<long long>(std::floor(std::log10(x)));
    for (int attempt = 0; attempt < 3; ++attempt) {
      long long e = exponent;
      // Several integer placeholders ("##0.0E+0") keep the exponent a multiple of their count.
      const long long n = static_cast<long long>(nint);
      if (n > 1) e = (e >= 0 ? e / n : -((-e + n - 1) / n)) * n;
      auto [a, b] = FixedDecimal(x == 0 ? 0 : x / std::pow(10.0, static_cast<double>(e)), decimals);
      ip = a;
      fp = b;
      if (x != 0 && ip.size() > nint) {
        ++exponent;  // rounding carried to another digit (9.99 -> 10.0)
        continue;
      }
      exponent = e;
      break;
    }
  } else {
    auto [a, b] = FixedDecimal(x, decimals);
    ip = a;
    fp = b;
  }
  if (ip == "0") ip.clear();
  zero = ip.empty() && fp.find_first_not_of('0') == std::string::npos;

  // Integer placeholders fill from the right; the leftmost takes any extra
  // digits. "0" pads with zeros, "?" with spaces, "#" with nothing.
  std::vector<std::string> emit(t.size());
  const long len = static_cast<long>(ip.size());
  auto digit_with_group = [&](std::string& s, char ch, long right_index) {
    s += ch;
    if (grouping && !sci && right_index > 0 && right_index % 3 == 0) s += ',';
  };
  const long p = static_cast<long>(ints.size());
  for (long k = 0; k < p; ++k) {
    std::size_t ti = ints[static_cast<std::size_t>(p - 1 - k)];
    long pos = len - 1 - k;
    std::string s;
    if (k == p - 1 && pos >= 0) {
      for (long q = 0; q <= pos; ++q) digit_with_group(s, ip[static_cast<std::size_t>(q)], len - 1 - q);
    } else if (pos >= 0) {
      digit_with_group(s, ip[static_cast<std::size_t>(pos)], k);
    } else if (t[ti].kind == Tk::Zero) {
      digit_with_group(s, '0', k);
    } else if (t[ti].kind == Tk::Quest) {
      s = " ";
    }
    emit[ti] = s;
  }
  // Optional fraction digits drop away from the right when they are zeros.
  bool trailing = true;
  for (std::size_t j = fracs.size(); j-- > 0;) {
    std::size_t ti = fracs[j];
    char ch = fp[j];
    if (trailing && ch == '0' && t[ti].kind == Tk::Hash) continue;
    if (trailing && ch == '0' && t[ti].kind == Tk::Quest) {
      emit[ti] = " ";
      continue;
    }
    trailing = false;
    emit[ti] = std::string(1, ch);
  }

  std::string out;
  bool int_written = p > 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    // With no integer placeholder (".00") the integer digits go before the point.
    if (!int_written && (i == point || i == exp_at || (IsDigitTk(k.kind) && i > point))) {
      for (long q = 0; q < len; ++q) digit_with_group(out, ip[static_cast<std::size_t>(q)], len - 1 - q);
      int_written = true;
    }
    switch (k.kind) {
      case Tk::Lit: out += k.text; break;
      case Tk::Zero: case Tk::Hash: case Tk::Quest: out += emit[i]; break;
      case Tk::Point: if (i == point) out += '.'; break;
      case Tk::Percent: out += '%'; break;
      case Tk::Exp:
        if (i == exp_at) {
          out += 'E';
          if (exponent < 0) out += '-';
          else if (k.plus) out += '+';
          out += Pad(exponent < 0 ? -exponent : exponent, k.len);
        }
        break;
      default: break;
    }
  }
  return out;
}

// A number format split and tokenized once per style, not once per cell.
struct CompiledSection {
  std::vector<Token> tokens;
  bool is_date = false;
};
struct CompiledFormat {
  bool general = true;
  std::vector<CompiledSection> sections;
};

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
  if (v < 0 && f.sections.size() >= 2) {
    pick = 1;
    minus = false;
  } else if (v == 0 && f.sections.size() >= 3) {
    pick = 2;
  }
  const CompiledSection& sec = f.sections[pick];
  if (sec.is_date) {
    std::optional<std::string> r = RenderDate(v, sec.tokens, date1904);
    return r ? *r : GeneralText(v);
  }
  bool zero = false;
  std::optional<std::string> r = RenderNumber(std::fabs(v), sec.tokens, zero);
  if (!r) return GeneralText(v);
  return (minus && !zero) ? "-" + *r : *r;
}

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
    case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
    case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
    case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)";
    case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "General";
  }
}

// ---------------------------------------------------------------------------
// Workbook structure

std::string DirOf(const std::string& part) {
  auto p = part.rfind('/');
  return p == std::string::npos ? std::string() : part.substr(0, p + 1);
}

// Resolves a relationship target against the folder of its source part into
// a zip entry name ("/xl/x.xml" is from the package root).
std::string ResolveTarget(const std::string& base_dir, std::string target) {
  std::replace(target.begin(), target.end(), '\\', '/');
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : parts) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct Relationship {
  std::string type;
  std::string target;  // resolved zip entry name
};

Error LoadRels(zip_t* z, const std::string& source_part, std::map<std::string, Relationship>& rels) {
  std::string dir = DirOf(source_part);
  std::string name = dir + "_rels/" + source_part.substr(dir.size()) + ".rels";
  std::string buffer;
  pugi::xml_document doc;
  bool found = false;
  if (Error e = LoadXml(z, name, buffer, doc, found); e || !found) return e;
  EachChild(Root(doc), "Relationship", [&](pugi::xml_node r) {
    const char* id = Attr(r, "Id");
    const char* target = Attr(r, "Target");
    const char* mode = Attr(r, "TargetMode");
    if (id == nullptr || target == nullptr || (mode != nullptr && std::strcmp(mode, "External") == 0)) return;
    const char* type = Attr(r, "Type");
    rels[id] = Relationship{type ? type : "", ResolveTarget(dir, target)};
  });
  return {};
}

struct Workbook {
  ZipPtr zip;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part ("" when unresolved)
  std::string shared_strings = "xl/sharedStrings.xml";
  std::string styles = "xl/styles.xml";
  bool date1904 = false;
};

Error OpenWorkbook(const std::string& path, Workbook& wb) {
  if (Error e = OpenZip(path, wb.zip)) return e;
  zip_t* z = wb.zip.get();

  // The package relationships name the workbook part; xl/workbook.xml is the usual one.
  std::string wb_part = "xl/workbook.xml";
  std::map<std::string, Relationship> root_rels;
  if (Error e = LoadRels(z, "", root_rels)) return e;
  for (const auto& [id, rel] : root_rels) {
    if (EndsWith(rel.type, "/officeDocument")) {
      wb_part = rel.target;
      break;
    }
  }

  std::string buffer;
  pugi::xml_document doc;
  bool found = false;
  if (Error e = LoadXml(z, wb_part, buffer, doc, found)) return e;
  pugi::xml_node root = Root(doc);
  if (!found || Local(root.name()) != "workbook") return Error::New(kNotWorkbook);

  std::map<std::string, Relationship> rels;
  if (Error e = LoadRels(z, wb_part, rels)) return e;
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.type, "/sharedStrings")) wb.shared_strings = rel.target;
    else if (EndsWith(rel.type, "/styles")) wb.styles = rel.target;
  }

  if (pugi::xml_node pr = Child(root, "workbookPr")) {
    const char* d = Attr(pr, "date1904");
    wb.date1904 = d != nullptr && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
  }
  EachChild(Child(root, "sheets"), "sheet", [&](pugi::xml_node s) {
    const char* name = Attr(s, "name");
    if (name == nullptr) return;
    std::string part;
    // The relationship id is the prefixed "r:id"; sheetId is another attribute.
    for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
      std::string_view an(a.name());
      if (an.find(':') != std::string_view::npos && Local(a.name()) == "id") {
        auto it = rels.find(a.value());
        if (it != rels.end()) part = it->second.target;
      }
    }
    wb.sheets.emplace_back(name, part);
  });
  return {};
}

bool IEqualsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

Error LoadSharedStrings(zip_t* z, const std::string& part, std::vector<std::string>& out) {
  std::string buffer;
  pugi::xml_document doc;
  bool found = false;
  if (Error e = LoadXml(z, part, buffer, doc, found); e || !found) return e;
  EachChild(Root(doc), "si", [&](pugi::xml_node si) { out.push_back(StringItemText(si)); });
  return {};
}

// Number format code of every cell style (index = the cell's "s").
Error LoadStyles(zip_t* z, const std::string& part, std::vector<CompiledFormat>& formats) {
  std::string buffer;
  pugi::xml_document doc;
  bool found = false;
  if (Error e = LoadXml(z, part, buffer, doc, found); e || !found) return e;
  pugi::xml_node root = Root(doc);
  std::unordered_map<long, std::string> custom;
  EachChild(Child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
    const char* id = Attr(f, "numFmtId");
    const char* code = Attr(f, "formatCode");
    if (id != nullptr && code != nullptr) custom[std::atol(id)] = code;
  });
  EachChild(Child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
    const char* id = Attr(xf, "numFmtId");
    long n = id != nullptr ? std::atol(id) : 0;
    auto it = custom.find(n);
    formats.push_back(CompileFormat(it != custom.end() ? it->second : BuiltinFormat(static_cast<int>(n))));
  });
  return {};
}

// "BC12" -> column 55, row 12 (1-based); either is 0 when absent.
void ParseRef(std::string_view ref, long& col, long& row) {
  col = 0;
  row = 0;
  std::size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    if (col > kMaxCol) col = kMaxCol + 1;
  }
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    row = row * 10 + (ref[i] - '0');
    if (row > kMaxRow) row = kMaxRow + 1;
  }
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct SheetContext {
  const std::vector<std::string>* shared;
  const std::vector<CompiledFormat>* formats;
  bool date1904;
  const XlsxLimits* limits;
  RowEnd end;
};

bool Late(const XlsxLimits& l) { return l.deadline && std::chrono::steady_clock::now() >= *l.deadline; }

// The displayed text of a cell, and whether it counts for the row's length
// (a value, or a formula even when its result is empty).
std::string CellText(pugi::xml_node c, const SheetContext& ctx, bool& holds) {
  const char* t = Attr(c, "t");
  std::string_view type = t ? t : "n";
  pugi::xml_node v = Child(c, "v");
  std::string_view raw = v ? v.child_value() : "";
  std::string text;
  if (type == "s") {
    std::size_t idx = 0;
    std::string_view r = Trim(raw);
    auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), idx);
    if (ec == std::errc() && p == r.data() + r.size() && idx < ctx.shared->size()) text = (*ctx.shared)[idx];
  } else if (type == "inlineStr") {
    if (pugi::xml_node is = Child(c, "is")) text = StringItemText(is);
    else text = raw;
  } else if (type == "b") {
    std::string_view r = Trim(raw);
    text = r == "1" || r == "true" ? "TRUE" : r == "0" || r == "false" ? "FALSE" : std::string(r);
  } else if (type == "str" || type == "e" || type == "d") {
    text = DecodeXString(std::string(raw));
  } else {
    std::string_view r = Trim(raw);
    if (!r.empty()) {
      double num = 0;
      auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), num);
      if (ec == std::errc() && p == r.data() + r.size() && std::isfinite(num)) {
        const char* s = Attr(c, "s");
        long style = s ? std::atol(s) : 0;
        const CompiledFormat* code = (style >= 0 && static_cast<std::size_t>(style) < ctx.formats->size())
                                      ? &(*ctx.formats)[static_cast<std::size_t>(style)]
                                      : nullptr;
        text = code ? FormatNumber(num, *code, ctx.date1904) : GeneralText(num);
      } else {
        text = r;
      }
    }
  }
  holds = !text.empty() || static_cast<bool>(Child(c, "f"));
  return text;
}

Error ReadRows(pugi::xml_node sheet_data, const SheetContext& ctx, Rows& rows) {
  std::size_t cells = 0;
  // What the rows hold: every cell's text and its slot, gaps included. One
  // shared string used by many cells is copied into each of them.
  std::size_t produced = 0;
  const std::size_t max_text = ctx.limits->max_text;
  const Error too_much = Error::New("workbook holds too much text (more than " + std::to_string(max_text >> 20) + " MiB)");
  long row_no = 0;
  std::size_t seen_rows = 0;
  for (pugi::xml_node r = sheet_data.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || Local(r.name()) != "row") continue;
    if (++seen_rows % 64 == 0 && Late(*ctx.limits)) return Error::New(kDeadline);
    const char* rn = Attr(r, "r");
    row_no = rn ? std::atol(rn) : row_no + 1;
    if (row_no < 1 || row_no > kMaxRow) return Error::New(std::string(kNotWorkbook) + ": bad row number");
    std::vector<std::pair<long, std::string>> held;
    long col = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || Local(c.name()) != "c") continue;
      long ref_col = 0, ref_row = 0;
      if (const char* ref = Attr(c, "r")) ParseRef(ref, ref_col, ref_row);
      col = ref_col > 0 ? ref_col : col + 1;
      if (col > kMaxCol) return Error::New(std::string(kNotWorkbook) + ": bad cell reference");
      bool holds = false;
      std::string text = CellText(c, ctx, holds);
      if (holds || ctx.end == RowEnd::kLastStored) {
        produced += text.size();
        if (produced > max_text) return too_much;
        held.emplace_back(col, std::move(text));
      }
    }
    if (rows.size() < static_cast<std::size_t>(row_no)) rows.resize(static_cast<std::size_t>(row_no));
    if (held.empty()) continue;
    std::vector<std::string>& out = rows[static_cast<std::size_t>(row_no - 1)];
    long width = 0;
    for (const auto& h : held) width = std::max(width, h.first);
    if (static_cast<std::size_t>(width) > out.size()) {
      cells += static_cast<std::size_t>(width) - out.size();
      if (cells > kMaxCells) return Error::New("sheet has too many cells");
      produced += (static_cast<std::size_t>(width) - out.size()) * sizeof(std::string);
      if (produced > max_text) return too_much;
      out.resize(static_cast<std::size_t>(width));
    }
    for (auto& h : held) out[static_cast<std::size_t>(h.first - 1)] = std::move(h.second);
  }
  return {};
}

}  // namespace

domain::Result<Rows> ReadXlsxSheet(const std::string& path, const std::string& sheet_name, const XlsxLimits& limits,
                                   RowEnd end) {
  if (Late(limits)) return Error::New(kDeadline);
  Workbook wb;
  if (Error e = OpenWorkbook(path, wb)) return e;
  // Exact name first; the spreadsheet itself treats sheet names without regard to case.
  const std::pair<std::string, std::string>* sheet = nullptr;
  for (const auto& s : wb.sheets) {
    if (s.first == sheet_name) {
      sheet = &s;
      break;
    }
  }
  if (sheet == nullptr) {
    for (const auto& s : wb.sheets) {
      if (IEqualsAscii(s.first, sheet_name)) {
        sheet = &s;
        break;
      }
    }
  }
  if (sheet == nullptr) return Error::New("sheet \"" + sheet_name + "\" not found in workbook");
  zip_t* z = wb.zip.get();

  std::vector<std::string> shared;
  if (Error e = LoadSharedStrings(z, wb.shared_strings, shared)) return e;
  std::vector<CompiledFormat> formats;
  if (Error e = LoadStyles(z, wb.styles, formats)) return e;
  if (Late(limits)) return Error::New(kDeadline);

  std::string buffer;
  pugi::xml_document doc;
  bool found = false;
  if (sheet->second.empty()) return Error::New(std::string(kNotWorkbook) + ": sheet \"" + sheet_name + "\" has no part");
  if (Error e = LoadXml(z, sheet->second, buffer, doc, found)) return e;
  if (!found) return Error::New(std::string(kNotWorkbook) + ": sheet \"" + sheet_name + "\" has no part");

  Rows rows;
  // A chart sheet has no sheetData: it has no rows.
  if (Late(limits)) return Error::New(kDeadline);
  SheetContext ctx{&shared, &formats, wb.date1904, &limits, end};
  if (Error e = ReadRows(Child(Root(doc), "sheetData"), ctx, rows)) return e;
  return rows;
}

domain::Result<std::vector<std::string>> XlsxSheetNames(const std::string& path) {
  Workbook wb;
  if (Error e = OpenWorkbook(path, wb)) return e;
  std::vector<std::string> names;
  names.reserve(wb.sheets.size());
  for (const auto& s : wb.sheets) names.push_back(s.first);
  return names;
}

}  // namespace helper
