/*
 * Looks up single facts in an .xlsx file by treating it as what it is, a zip of XML parts. Each
 * query names a part, has it unpacked into memory and parsed by pugixml, then walks the elements
 * down to the attribute it wants. No state is kept between calls except the path, so each call
 * opens the archive again and sees the file as it is then. A part that can't be read or parsed
 * gives the query's empty answer instead of an error.
 */
#include "support/xlsx_parts.hpp"

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

namespace qvtest {

// The archive is opened read-only and closed again before returning, also when the part is not
// found.
std::optional<std::string> ReadZipPart(const std::string& path, const std::string& part) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return std::nullopt;
  std::optional<std::string> out;
  zip_stat_t st;
  if (zip_stat(z, part.c_str(), 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(z, part.c_str(), 0)) {
      // The buffer has the unpacked size and is filled in one call. A short or failed read leaves
      // the result unset, so a caller gets the whole part or nothing; a part of zero bytes gives
      // an empty string, not nullopt.
      std::string buf(st.size, '\0');
      if (zip_fread(f, buf.data(), st.size) == static_cast<zip_int64_t>(st.size)) out = buf;
      zip_fclose(f);
    }
  }
  zip_close(z);
  return out;
}

namespace {

bool Load(pugi::xml_document& doc, const std::string& path, const std::string& part) {
  auto text = ReadZipPart(path, part);
  // Missing part and malformed XML both end as false.
  return text && doc.load_buffer(text->data(), text->size());
}
std::string SheetPart(int sheet) { return "xl/worksheets/sheet" + std::to_string(sheet) + ".xml"; }

}  // namespace

std::vector<std::string> XlsxParts::Merges(int sheet) const {
  std::vector<std::string> out;
  pugi::xml_document doc;
  if (!Load(doc, path_, SheetPart(sheet))) return out;
  for (auto m : doc.child("worksheet").child("mergeCells").children("mergeCell"))
    out.push_back(m.attribute("ref").value());
  return out;
}

// A cell holds only an index into cellXfs, and that entry holds further indices into fills and
// borders, so the look takes two hops through styles.xml. With s="3" the fourth xf is used, and
// its fillId="2" means the third fill.
XlsxCellLook XlsxParts::Cell(int sheet, const std::string& ref) const {
  XlsxCellLook look;
  pugi::xml_document doc, styles;
  if (!Load(doc, path_, SheetPart(sheet)) || !Load(styles, path_, "xl/styles.xml")) return look;
  pugi::xml_node cell;
  for (auto row : doc.child("worksheet").child("sheetData").children("row"))
    for (auto c : row.children("c"))
      if (ref == c.attribute("r").value()) cell = c;
  if (!cell) return look;
  look.exists = true;
  std::string t = cell.attribute("t").value();
  // Shared, formula and inline strings all count as text. A cell without one of these types is a
  // number only if it has a value; a styled blank keeps "".
  if (t == "s" || t == "str" || t == "inlineStr") look.type = "s";
  else if (cell.child("v")) look.type = "n";
  int xf_index = cell.attribute("s").as_int(0);
  auto ss = styles.child("styleSheet");
  int i = 0;
  pugi::xml_node xf;
  // Style ids are zero-based positions among siblings, so the counter must advance on each
  // element, matched or not.
  for (auto x : ss.child("cellXfs").children("xf"))
    if (i++ == xf_index) xf = x;
  if (!xf) return look;
  int fill_id = xf.attribute("fillId").as_int(0), border_id = xf.attribute("borderId").as_int(0);
  i = 0;
  for (auto f : ss.child("fills").children("fill"))
    if (i++ == fill_id) {
      auto p = f.child("patternFill");
      if (std::string(p.attribute("patternType").value()) == "solid") {
        std::string rgb = p.child("fgColor").attribute("rgb").value();
        // Eight digits are alpha first, then RGB: "FFFFFDD0" becomes "FFFDD0".
        if (rgb.size() == 8) rgb = rgb.substr(2);
        std::transform(rgb.begin(), rgb.end(), rgb.begin(), [](unsigned char ch) { return std::toupper(ch); });
        look.fill = rgb;
      }
    }
  i = 0;
  for (auto b : ss.child("borders").children("border"))
    if (i++ == border_id) {
      look.border = true;
      // A side that is absent reads as an empty style and clears the flag as well.
      for (const char* side : {"left", "right", "top", "bottom"})
        if (std::string(b.child(side).attribute("style").value()) != "thin") look.border = false;
    }
  auto al = xf.child("alignment");
  look.rotation = al.attribute("textRotation").as_int(0);
  look.wrap = al.attribute("wrapText").as_bool(false);
  return look;
}

std::optional<double> XlsxParts::Width(int sheet, int col) const {
  pugi::xml_document doc;
  if (!Load(doc, path_, SheetPart(sheet))) return std::nullopt;
  for (auto c : doc.child("worksheet").child("cols").children("col")) {
    // min and max are one-based and inclusive: min="2" max="4" covers the zero-based columns 1 to
    // 3.
    int lo = c.attribute("min").as_int() - 1, hi = c.attribute("max").as_int() - 1;
    // The file stores the width plus the cell padding (5 pixels of 7 per
    // character, 0.7109375) that the writer adds to whole widths.
    if (col >= lo && col <= hi) return c.attribute("width").as_double() - 0.7109375;
  }
  return std::nullopt;
}

std::optional<double> XlsxParts::Height(int sheet, int row) const {
  pugi::xml_document doc;
  if (!Load(doc, path_, SheetPart(sheet))) return std::nullopt;
  // A row may be listed for its cells alone; without "ht" it counts as default height.
  for (auto r : doc.child("worksheet").child("sheetData").children("row"))
    if (r.attribute("r").as_int() == row && r.attribute("ht")) return r.attribute("ht").as_double();
  return std::nullopt;
}

int XlsxParts::ActiveTab() const {
  pugi::xml_document doc;
  // -1 means the workbook part was unreadable; a missing activeTab means the first sheet, 0.
  if (!Load(doc, path_, "xl/workbook.xml")) return -1;
  return doc.child("workbook").child("bookViews").child("workbookView").attribute("activeTab").as_int(0);
}

}  // namespace qvtest
