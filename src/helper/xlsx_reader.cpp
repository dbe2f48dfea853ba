/*
 * Reads an xlsx package as a zip of XML parts and returns either one sheet's rows as displayed
 * text or the workbook's sheet names. Both entry points first go through OpenWorkbook, which
 * follows relationship parts to find the sheets, shared strings, styles and date system. For a
 * sheet, the shared strings and compiled formats must be loaded before the rows, because cells
 * refer to both by index. Parts are inflated by ReadPart and parsed by LoadXml, so the size cap
 * holds for each of them. Failures travel as Error values that test true when set, and the
 * deadline is checked between stages and during the row walk.
 */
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

#include "helper/xlsx_number_format.hpp"
#include "util/text.hpp"

namespace helper {
namespace {

using xlsx::CompiledFormat;
using xlsx::CompileFormat;
using xlsx::FormatNumber;
using xlsx::GeneralText;
using xlsx::BuiltinFormat;

using domain::Error;
using Rows = std::vector<std::vector<std::string>>;

// Used alone when the file is no workbook at all, and as a prefix when a particular part or value
// is at fault.
const char* const kNotWorkbook = "file is not a valid xlsx workbook";

// A part inflating past this is refused: a few kilobytes of zip can claim
// gigabytes of XML.
constexpr zip_uint64_t kMaxPartSize = 200ull << 20;
// Sparse cell references ("XFD1048576") make large rows out of a tiny file;
// the cells handed back, gaps included, are capped.
constexpr std::size_t kMaxCells = 10'000'000;
// Sheet limits, 1-based and inclusive. ParseRef clamps to one past them, so an oversized reference
// still fails the range check instead of overflowing.
constexpr long kMaxRow = 1048576;
constexpr long kMaxCol = 16384;
const char* const kDeadline = "context deadline exceeded";

// ---------------------------------------------------------------------------
// Zip access

struct ZipCloser {
  // Read-only: discard never writes the archive back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// On success the archive handle passes to `out`, which closes it; on failure `out` is left
// untouched.
Error OpenZip(const std::string& path, ZipPtr& out) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z != nullptr) {
    out.reset(z);
    return {};
  }
  // Files that are not zips, or are inconsistent ones, get the plain workbook message; other
  // failures, such as a missing file, keep libzip's own text.
  if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) return Error::New(kNotWorkbook);
  // The text from zip_error_strerror belongs to `ze`, so it is copied into `text` before
  // zip_error_fini releases it.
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
  // A missing part is not an error here. Callers look at `found` and decide: styles and shared
  // strings may be absent, the workbook and the chosen sheet may not.
  if (idx < 0) return {};
  found = true;
  zip_stat_t st;
  zip_stat_init(&st);
  // Turns away a part whose stated size is already over the cap before anything is inflated; the
  // read loop enforces the same cap on the real bytes.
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
      // Leaves the loop rather than returning, so that the entry is still closed below.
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
  // A failed read never hands back a partial part.
  if (err) data.clear();
  return err;
}

// Reads and parses a part; a missing part leaves `found` false and `doc` empty.
Error LoadXml(zip_t* z, const std::string& name, std::string& buffer, pugi::xml_document& doc, bool& found) {
  // Parsing is done in place: `doc` points into `buffer` and rewrites it, so the buffer must stay
  // alive and unchanged as long as the document is used. Callers declare the buffer first, which
  // destroys the document before it.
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
  // "x:row" gives "row", and a name without a colon comes back whole. The result is a view into
  // `name`, not a copy.
  std::string_view s(name);
  auto p = s.find(':');
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

// Returns the first matching direct child, or a null node. pugixml treats a null node as having no
// children, so calls can be nested without a check: Child(root, "sheets") may be absent and the
// loop over it simply does nothing.
pugi::xml_node Child(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && Local(c.name()) == name) return c;
  }
  return {};
}

// Visits direct children only, in document order. LoadSharedStrings and LoadStyles depend on that
// order, as the position of an element becomes its index.
template <class F>
void EachChild(pugi::xml_node n, std::string_view name, F&& f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && Local(c.name()) == name) f(c);
  }
}

// Returns nullptr for an absent attribute and "" for an empty one, which callers tell apart. The
// pointer refers to memory of the document and is valid only while that lives.
const char* Attr(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (Local(a.name()) == name) return a.value();
  }
  return nullptr;
}

// The document's element node, passing over an XML declaration or comments before it.
pugi::xml_node Root(const pugi::xml_document& doc) { return doc.document_element(); }

// Cell text stores characters XML cannot carry as "_xHHHH_" (Excel writes a
// carriage return as "_x000D_" and a literal "_x" as "_x005F_x").
bool HexEscapeAt(std::string_view s, std::size_t i, unsigned& cp) {
  // An escape is exactly seven characters, so the length test must come first to keep the fixed
  // offsets below inside the string.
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

// Makes a single pass and does not look again at decoded output. "_x005F_x000D_" becomes "_"
// followed by the untouched "x000D_", which is the literal text "_x000D_" and not a carriage
// return.
std::string DecodeXString(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    if (!HexEscapeAt(s, i, cp)) {
      // Other bytes are copied one at a time; multi-byte UTF-8 characters survive because no byte
      // of theirs equals '_'.
      out += s[i++];
      continue;
    }
    i += 7;
    // Characters above U+FFFF arrive as two escapes, a high and a low surrogate. "_xD83D__xDE00_"
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned lo = 0;
      if (HexEscapeAt(s, i, lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
        i += 7;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      } else {
        // A surrogate without its partner has no UTF-8 form and becomes U+FFFD. Only the high half
        // has been consumed, so whatever follows it is decoded by itself in the next round.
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
// Workbook structure

std::string DirOf(const std::string& part) {
  // Keeps the trailing slash, so "xl/workbook.xml" gives "xl/" and a name without a folder gives
  // "". Callers can then append a name directly.
  auto p = part.rfind('/');
  return p == std::string::npos ? std::string() : part.substr(0, p + 1);
}

// Resolves a relationship target against the folder of its source part into
// a zip entry name ("/xl/x.xml" is from the package root).
std::string ResolveTarget(const std::string& base_dir, std::string target) {
  // Zip entry names use forward slashes, so backslashes in a target are turned before it is split.
  std::replace(target.begin(), target.end(), '\\', '/');
  std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      // ".." at the package root is dropped, so a result never climbs above it. Base "xl/" with
      // target "../xl/styles.xml" gives "xl/styles.xml".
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

// The size test keeps the subtraction from wrapping when `suffix` is longer than `s`.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `type` holds the full type URI as written. It is compared by its ending, because the part before
// that differs between the transitional and strict forms of the format.
struct Relationship {
  std::string type;
  std::string target;  // resolved zip entry name
};

// Collects the relationships of one part by id. For "xl/workbook.xml" it reads
// "xl/_rels/workbook.xml.rels", and for the empty name, meaning the package itself, "_rels/.rels".
// When there is no such part, `rels` stays as it was and no error is returned.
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
    // External targets are addresses outside the package and cannot be looked up as zip entries.
    if (id == nullptr || target == nullptr || (mode != nullptr && std::strcmp(mode, "External") == 0)) return;
    const char* type = Attr(r, "Type");
    // Targets are relative to the source part's folder, not to the _rels folder. A repeated id
    // keeps the last entry.
    rels[id] = Relationship{type ? type : "", ResolveTarget(dir, target)};
  });
  return {};
}

// Owns the open archive together with what OpenWorkbook learned from it. The two part names start
// at their usual locations and are replaced only if a relationship names another.
struct Workbook {
  ZipPtr zip;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part ("" when unresolved)
  std::string shared_strings = "xl/sharedStrings.xml";
  std::string styles = "xl/styles.xml";
  bool date1904 = false;
};

// Fills `wb` in dependency order: the package relationships give the workbook part, and that
// part's own relationships must be loaded before the sheets, whose ids are looked up in them.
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
  // LoadXml reports no error for a missing part, so that case is caught here, along with XML that
  // is something other than a workbook.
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
    // A sheet whose id leads nowhere is kept with an empty part. Its name can still be listed, and
    // it becomes an error only when ReadXlsxSheet is asked for it.
    wb.sheets.emplace_back(name, part);
  });
  return {};
}

// Changes ASCII letters only, whatever the locale, so bytes of UTF-8 characters pass through
// unaltered.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters outside ASCII must match byte for byte: "DATA" equals "data", but "É" does not equal
// "é".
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
  // Cells refer to items by position, so an item with no text is still pushed; skipping it would
  // shift every later index.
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
  // Codes defined by the workbook, by id. They are looked up before the built-in ones, so a
  // workbook can redefine a built-in id.
  std::unordered_map<long, std::string> custom;
  EachChild(Child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
    const char* id = Attr(f, "numFmtId");
    const char* code = Attr(f, "formatCode");
    if (id != nullptr && code != nullptr) custom[std::atol(id)] = code;
  });
  // One format is pushed per xf, even without a numFmtId (taken as 0), since the position in
  // `formats` is what a cell's "s" refers to.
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
    // Clamping on every step keeps long input from overflowing while leaving it out of range:
    // "XFD" is 16384, and "XFE" or anything beyond it ends as 16385.
    if (col > kMaxCol) col = kMaxCol + 1;
  }
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    row = row * 10 + (ref[i] - '0');
    if (row > kMaxRow) row = kMaxRow + 1;
  }
}

// Strips the four XML whitespace characters. std::from_chars skips no leading blanks and callers
// require it to consume the whole text, so untrimmed values would not parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Borrowed pointers to what ReadXlsxSheet holds during the row walk; nothing here is owned, so
// those objects must outlive the context.
struct SheetContext {
  const std::vector<std::string>* shared;
  const std::vector<CompiledFormat>* formats;
  bool date1904;
  const XlsxLimits* limits;
  RowEnd end;
};

// Without a deadline this is never true. The exact moment of the deadline already counts as late.
bool Late(const XlsxLimits& l) { return l.deadline && std::chrono::steady_clock::now() >= *l.deadline; }

// The displayed text of a cell, and whether it counts for the row's length
// (a value, or a formula even when its result is empty).
std::string CellText(pugi::xml_node c, const SheetContext& ctx, bool& holds) {
  const char* t = Attr(c, "t");
  // A cell without a type attribute is a number.
  std::string_view type = t ? t : "n";
  pugi::xml_node v = Child(c, "v");
  std::string_view raw = v ? v.child_value() : "";
  std::string text;
  if (type == "s") {
    std::size_t idx = 0;
    std::string_view r = Trim(raw);
    auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), idx);
    // The index must be a whole number inside the table. Otherwise the text stays empty, and the
    // cell counts only if it has a formula.
    if (ec == std::errc() && p == r.data() + r.size() && idx < ctx.shared->size()) text = (*ctx.shared)[idx];
  } else if (type == "inlineStr") {
    // Falls back to the plain value when an inline cell has no <is> element.
    if (pugi::xml_node is = Child(c, "is")) text = StringItemText(is);
    else text = raw;
  } else if (type == "b") {
    std::string_view r = Trim(raw);
    // Values other than the four known spellings are shown as they stand.
    text = r == "1" || r == "true" ? "TRUE" : r == "0" || r == "false" ? "FALSE" : std::string(r);
  } else if (type == "str" || type == "e" || type == "d") {
    // Formula strings, error codes and ISO dates are already in display form, so no number format
    // is applied.
    text = DecodeXString(std::string(raw));
  } else {
    // Numbers, and any type not named above.
    std::string_view r = Trim(raw);
    if (!r.empty()) {
      double num = 0;
      auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), num);
      // std::from_chars also accepts "inf" and "nan", hence the finite test. Those, and text that
      // does not parse completely, are shown as stored.
      if (ec == std::errc() && p == r.data() + r.size() && std::isfinite(num)) {
        const char* s = Attr(c, "s");
        // A missing "s" means style 0, the first cell format.
        long style = s ? std::atol(s) : 0;
        const CompiledFormat* code = (style >= 0 && static_cast<std::size_t>(style) < ctx.formats->size())
                                      ? &(*ctx.formats)[static_cast<std::size_t>(style)]
                                      : nullptr;
        // A style index outside the table uses the general format. This covers a workbook without
        // a styles part, where the table is empty.
        text = code ? FormatNumber(num, *code, ctx.date1904) : GeneralText(num);
      } else {
        text = r;
      }
    }
  }
  holds = !text.empty() || static_cast<bool>(Child(c, "f"));
  return text;
}

// Places each cell by its reference in a grid that grows as needed, charging text and new slots
// against the limits before the row is widened. Rows and cells need not be in order; a repeated
// position keeps the later cell.
Error ReadRows(pugi::xml_node sheet_data, const SheetContext& ctx, Rows& rows) {
  std::size_t cells = 0;
  // What the rows hold: every cell's text and its slot, gaps included. One
  // shared string used by many cells is copied into each of them.
  std::size_t produced = 0;
  const std::size_t max_text = ctx.limits->max_text;
  // Both budget checks return this message. The shift turns bytes into whole MiB: 67108864 >> 20
  // is 64.
  const Error too_much = Error::New("workbook holds too much text (more than " + std::to_string(max_text >> 20) + " MiB)");
  long row_no = 0;
  std::size_t seen_rows = 0;
  for (pugi::xml_node r = sheet_data.first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || Local(r.name()) != "row") continue;
    // The clock is read once per 64 rows, which keeps the check cheap.
    if (++seen_rows % 64 == 0 && Late(*ctx.limits)) return Error::New(kDeadline);
    const char* rn = Attr(r, "r");
    // A row without a number follows the previous one; as the count starts at 0, the first such
    // row is 1.
    row_no = rn ? std::atol(rn) : row_no + 1;
    if (row_no < 1 || row_no > kMaxRow) return Error::New(std::string(kNotWorkbook) + ": bad row number");
    std::vector<std::pair<long, std::string>> held;
    long col = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || Local(c.name()) != "c") continue;
      long ref_col = 0, ref_row = 0;
      if (const char* ref = Attr(c, "r")) ParseRef(ref, ref_col, ref_row);
      // A cell without a column takes the one after the previous cell, so a cell with no reference
      // after "C1" lands in column 4.
      col = ref_col > 0 ? ref_col : col + 1;
      if (col > kMaxCol) return Error::New(std::string(kNotWorkbook) + ": bad cell reference");
      bool holds = false;
      std::string text = CellText(c, ctx, holds);
      // With kLastStored, a cell that is stored but has neither text nor formula still extends the
      // row. Otherwise it is left out, and the row ends at the last cell that holds something.
      if (holds || ctx.end == RowEnd::kLastStored) {
        produced += text.size();
        if (produced > max_text) return too_much;
        held.emplace_back(col, std::move(text));
      }
    }
    // Done before the empty check, so a row element without kept cells still counts as a row, and
    // skipped row numbers become empty rows.
    if (rows.size() < static_cast<std::size_t>(row_no)) rows.resize(static_cast<std::size_t>(row_no));
    if (held.empty()) continue;
    std::vector<std::string>& out = rows[static_cast<std::size_t>(row_no - 1)];
    long width = 0;
    // The widest column is searched for because the last cell read is not necessarily the
    // rightmost.
    for (const auto& h : held) width = std::max(width, h.first);
    if (static_cast<std::size_t>(width) > out.size()) {
      // Only newly added slots are charged, so a row number that appears twice is not counted
      // twice. A row holding just C1 adds three slots, two of them empty.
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

// Returns the rows of one sheet, or the first error met. A deadline that has already passed is
// reported before the file is opened.
domain::Result<Rows> ReadXlsxSheet(const std::string& path, const std::string& sheet_name, const XlsxLimits& limits,
                                   RowEnd end) {
  if (Late(limits)) return Error::New(kDeadline);
  Workbook wb;
  if (Error e = OpenWorkbook(path, wb)) return e;
  // Exact name first; the spreadsheet itself treats sheet names without regard to case.
  const std::pair<std::string, std::string>* sheet = nullptr;
  // Exact matches are tried over all sheets first, so asking for "data" finds that sheet even when
  // "Data" comes before it.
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

  // Both tables stay empty when their parts are absent, and CellText copes with that; only damaged
  // or oversized parts stop the read.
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
  // Child gives a null node when there is no sheetData, so the walk runs zero times and the empty
  // result counts as success.
  if (Error e = ReadRows(Child(Root(doc), "sheetData"), ctx, rows)) return e;
  return rows;
}

// Names come in workbook order and include sheets without a resolved part. Only the workbook
// structure is read, not cells, strings or styles.
domain::Result<std::vector<std::string>> XlsxSheetNames(const std::string& path) {
  Workbook wb;
  if (Error e = OpenWorkbook(path, wb)) return e;
  std::vector<std::string> names;
  names.reserve(wb.sheets.size());
  for (const auto& s : wb.sheets) names.push_back(s.first);
  return names;
}

}  // namespace helper
