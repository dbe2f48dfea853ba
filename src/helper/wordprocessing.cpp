// The Word reader: a .docx package (zip of WordprocessingML parts). Every
// picture of the package is stored; each top-level table of the body is one
// question table, read by its row labels.
#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <string_view>

#include "domain/context.hpp"
#include "domain/errors.hpp"
#include "helper/document.hpp"
#include "helper/readers.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace helper {
namespace {

using pugi::xml_node;

// Drops the namespace prefix, so "w:tbl" and "x:tbl" both read as "tbl". The view points into the
// name it was given and must not outlive it.
std::string_view Local(const char* name) {
  std::string_view n = name;
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// With no such element the result is a null node. pugixml lets a null node be searched again and
// yields null once more, which is why chains such as those in Drawing go unchecked.
xml_node Child(xml_node n, std::string_view local) {
  for (xml_node c : n.children())
    if (c.type() == pugi::node_element && Local(c.name()) == local) return c;
  return {};
}

// A missing attribute and an empty one both come back as "", and so does a null node.
std::string Attr(xml_node n, std::string_view local) {
  for (auto a : n.attributes())
    if (Local(a.name()) == local) return a.value();
  return "";
}

bool IsImageExt(const std::string& ext) {
  return ext == ".svg" || ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

// Markers a cell or paragraph may hold that carry no content of their own.
bool IsMarker(std::string_view n) {
  static const char* const kMarkers[] = {"bookmarkStart", "bookmarkEnd", "proofErr", "permStart", "permEnd",
                                         "commentRangeStart", "commentRangeEnd", "moveFromRangeStart",
                                         "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd", "lastRenderedPageBreak"};
  for (const char* m : kMarkers)
    if (n == m) return true;
  return false;
}

std::string Describe(xml_node n) {
  std::string s = "{";
  s += n.name();
  s += " [";
  bool first = true;
  for (auto a : n.attributes()) {
    if (!first) s += " ";
    first = false;
    s += a.name();
    s += "=";
    s += a.value();
  }
  return s + "]}";
}

// A run's text: its "t" elements in order.
std::string RunText(xml_node r, bool& has_text) {
  std::string s;
  has_text = false;
  for (xml_node c : r.children())
    if (c.type() == pugi::node_element && Local(c.name()) == "t") {
      has_text = true;
      s += c.text().get();
    }
  return s;
}

// Values and labels are compared as typed, without the white space (no-break
// spaces included) that editors leave around them.
std::string Trimmed(std::string_view s) { return std::string(util::TrimUnicodeSpace(s)); }

// One reading of the document part. Every walk that follows nesting (tables
// in cells, wrappers around a cell's content or around runs) counts its depth
// in `depth_` and refuses the document past kMaxNesting.
class Reading {
 public:
  std::map<std::string, std::string> idKeyMap;  // relationship id -> stored path
  // The number the next numbered list item gets. It goes back to 1 whenever Element opens a list,
  // and bulleted items do not advance it.
  long iterationList = 1;

  domain::Result<std::string> Cell(xml_node tc) {
    std::vector<xml_node> kids;
    if (auto err = CellChildren(tc, kids)) return err;
    std::string html;
    bool listOpen = false;
    for (xml_node k : kids) {
      if (auto err = Element(k, html, listOpen)) return err;
    }
    // Element closes a list when a paragraph of another style follows; a cell that ends on a list
    // item needs the close here.
    if (listOpen) html += kListClose;
    return html;
  }

  // The plain text of the last paragraph among the cell's children, trimmed.
  domain::Result<std::string> LastParagraphText(xml_node tc) {
    std::vector<xml_node> kids;
    if (auto err = CellChildren(tc, kids)) return err;
    xml_node last;
    // Later paragraphs replace earlier ones: "TS" followed by an empty paragraph gives "".
    for (xml_node k : kids)
      if (Local(k.name()) == "p") last = k;
    if (!last) return std::string();
    std::vector<xml_node> runs;
    if (auto err = Runs(last, runs)) return err;
    std::string s;
    bool has = false;
    for (xml_node r : runs) s += RunText(r, has);
    return Trimmed(s);
  }

 private:
  // One level deeper for as long as it lives.
  class Deeper {
   public:
    // Raises the shared counter and keeps a reference to it. The destructor lowers it on every way
    // out, error returns included, so depth_ has its old value again when a walk ends.
    explicit Deeper(int& depth) : d_(++depth) {}
    ~Deeper() { --d_; }
    // A depth of exactly kMaxNesting is still accepted.
    bool TooDeep() const { return d_ > kMaxNesting; }

   private:
    int& d_;
  };

  // The children of a cell as read: paragraphs, tables and cell properties,
  // with content controls and custom XML read through and bookmarks passed over.
  domain::Error CellChildren(xml_node parent, std::vector<xml_node>& out) {
    Deeper level(depth_);
    if (level.TooDeep()) return ErrNestingTooDeep;
    for (xml_node c : parent.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = Local(c.name());
      if (n == "p" || n == "tbl" || n == "tcPr") {
        out.push_back(c);
      } else if (n == "sdt") {
        if (auto content = Child(c, "sdtContent"))
          if (auto err = CellChildren(content, out)) return err;
      } else if (n == "customXml") {
        if (auto err = CellChildren(c, out)) return err;
      } else if (IsMarker(n) || n == "sdtPr" || n == "sdtEndPr" || n == "customXmlPr") {
      } else {
        // An element outside the lists above fails the reading, with its name and attributes in
        // the message. Runs, by contrast, passes over what it does not know.
        return domain::Error::New("unknown element: " + Describe(c));
      }
    }
    return {};
  }

  // The runs of a paragraph, those inside hyperlinks, simple fields, content
  // controls, smart tags and inserted text included.
  domain::Error Runs(xml_node parent, std::vector<xml_node>& out) {
    Deeper level(depth_);
    if (level.TooDeep()) return ErrNestingTooDeep;
    // Names that match no branch are skipped without error. Among them is "del", so text deleted
    // under change tracking stays out while inserted text is read.
    for (xml_node c : parent.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = Local(c.name());
      domain::Error err;
      if (n == "r") {
        out.push_back(c);
      } else if (n == "hyperlink" || n == "fldSimple" || n == "smartTag" || n == "customXml" || n == "ins") {
        err = Runs(c, out);
      } else if (n == "sdt") {
        if (auto content = Child(c, "sdtContent")) err = Runs(content, out);
      }
      if (err) return err;
    }
    return {};
  }

  // `listOpen` belongs to the cell and passes from one element to the next: the first
  // "ListParagraph" opens the list, those after it add items, and the next paragraph of another
  // style closes it.
  domain::Error Element(xml_node k, std::string& html, bool& listOpen) {
    std::string_view n = Local(k.name());
    if (n == "p") {
      std::string style;
      xml_node ppr = Child(k, "pPr");
      if (ppr) style = Attr(Child(ppr, "pStyle"), "val");
      auto body = Paragraph(k);
      if (!body.ok()) return body.err;
      if (style == "ListParagraph") {
        if (!listOpen) {
          iterationList = 1;
          html += kListOpen;
          listOpen = true;
        }
        html += kItemOpen;
        // Paragraphs whose numId is "7" are numbered, others get the bullet. Items with numId 7,
        // 7, 3 and 7 in one list get 1, 2, a bullet and 3.
        xml_node num = Child(ppr, "numPr");
        if (num && Attr(Child(num, "numId"), "val") == "7") {
          html += NumberMarker(iterationList);
          ++iterationList;
        } else {
          html += kBulletMarker;
        }
        html += body.value;
        html += kItemClose;
      } else {
        if (listOpen) {
          html += kListClose;
          listOpen = false;
        }
        html += body.value;
      }
    } else if (n == "tbl") {
      auto t = Table(k);
      if (!t.ok()) return t.err;
      html += t.value;
    }
    // Cell properties ("tcPr") also arrive here from CellChildren and add nothing to the HTML.
    return {};
  }

  domain::Result<std::string> Paragraph(xml_node p) {
    std::vector<xml_node> runs;
    if (auto err = Runs(p, runs)) return err;
    std::string out = "<p>";
    for (xml_node r : runs) {
      xml_node rpr = Child(r, "rPr");
      bool b = rpr && Child(rpr, "b"), u = rpr && Child(rpr, "u"), i = rpr && Child(rpr, "i");
      std::string va = rpr ? Attr(Child(rpr, "vertAlign"), "val") : "";
      bool sup = va == "superscript", sub = va == "subscript";
      if (b) out += "<b>";
      if (u) out += "<u>";
      if (i) out += "<i>";
      if (sup) out += "<sup>";
      if (sub) out += "<sub>";
      bool has_text = false;
      std::string text = RunText(r, has_text);
      // has_text is set by the presence of a "t" element, even an empty one, so a picture is read
      // from a run that has no "t".
      if (has_text) {
        out += EscapeHtml(text);
      } else if (xml_node inl = Child(Child(r, "drawing"), "inline")) {
        out += Drawing(inl);
      }
      if (i) out += "</i>";
      if (u) out += "</u>";
      if (b) out += "</b>";
      if (sup) out += "</sup>";
      if (sub) out += "</sub>";
    }
    // The trailing space is written even for a paragraph without runs, so an empty line still has
    // content.
    return out + "&nbsp;</p>";
  }

  // Missing steps in the tree give null nodes, so a drawing without a picture ends with an empty
  // `embed` and yields "".
  std::string Drawing(xml_node inl) {
    xml_node pic = Child(Child(Child(inl, "graphic"), "graphicData"), "pic");
    xml_node blip = Child(Child(pic, "blipFill"), "blip");
    xml_node ext = Child(Child(Child(pic, "spPr"), "xfrm"), "ext");
    // A missing size reads as 0, since atoll gives 0 for "". Sizes are in EMU, 12700 to a point,
    // so a cx of 1905000 becomes a width of 150 below.
    long long cx = std::atoll(Attr(ext, "cx").c_str()), cy = std::atoll(Attr(ext, "cy").c_str());
    std::string svgs;
    for (xml_node e : Child(blip, "extLst").children()) {
      if (e.type() != pugi::node_element || Local(e.name()) != "ext") continue;
      xml_node svg = Child(e, "svgBlip");
      if (!svg) continue;
      auto it = idKeyMap.find(Attr(svg, "embed"));
      if (it == idKeyMap.end()) continue;
      svgs += "<img src='" + AssetLink(it->second) + "' alt='gambar' width='" + std::to_string(cx / 12700) +
              "' height='" + std::to_string(cy / 12700) + "'/>";
    }
    std::string embed = Attr(blip, "embed");
    if (embed.empty()) return "";
    // A stored SVG takes the place of the picture named by `embed` and carries its size; that
    // other picture, used when there is no SVG, is written without one.
    if (!svgs.empty()) return svgs;
    auto it = idKeyMap.find(embed);
    if (it == idKeyMap.end()) return "";
    return "<img src='" + AssetLink(it->second) + "' alt='gambar'/>";
  }

  // Closes the recursion Cell, Element, Table, Cell. The level taken here is held while the rows
  // are read; those CellChildren takes are given back before Element runs, so depth here grows by
  // one per nested table.
  domain::Result<std::string> Table(xml_node tbl) {
    Deeper level(depth_);
    if (level.TooDeep()) return ErrNestingTooDeep;
    std::string out = "<table>";
    for (xml_node tr : tbl.children()) {
      if (tr.type() != pugi::node_element || Local(tr.name()) != "tr") continue;
      out += "<tr>";
      for (xml_node tc : tr.children()) {
        if (tc.type() != pugi::node_element || Local(tc.name()) != "tc") continue;
        auto cell = Cell(tc);
        if (!cell.ok()) return cell.err;
        out += "<td style='border: 0.5px solid'>" + cell.value + "</td>";
      }
      out += "</tr>";
    }
    return out + "</table>";
  }

  // Shared by CellChildren, Runs and Table, and 0 again whenever Cell or LastParagraphText returns
  // to GetSoul.
  int depth_ = 0;
};

// Looks at direct children only, so a table inside a cell is not taken for a question table of its
// own.
std::vector<xml_node> Elements(xml_node n, std::string_view local) {
  std::vector<xml_node> out;
  for (xml_node c : n.children())
    if (c.type() == pugi::node_element && Local(c.name()) == local) out.push_back(c);
  return out;
}

// `what` must not be empty, or find would succeed forever. The search restarts at the beginning,
// so a match that forms when another is cut out goes too.
std::string RemoveAll(std::string s, std::string_view what) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what)) s.erase(pos, what.size());
  return s;
}

class wordProcessingHelper final : public DocumentReader {
 public:
  explicit wordProcessingHelper(std::uint64_t max_decoded) : max_decoded_(max_decoded) {}

  // Works in two passes. The zip is scanned first, storing pictures and keeping the two XML parts
  // as text. They are parsed afterwards, because zip entries may come in any order and the tables
  // need the stored paths of the pictures.
  domain::Result<SoulResult> GetSoul(const std::string& file, const std::string& base,
                                     const std::string& target) override {
    auto ctx = domain::Context::Background();
    auto zip = ZipArchive::Open(file);
    if (!zip.ok()) return util::Logged(ctx, "[ID:1715992220]", zip.err);
    ImageStore store(base, target, max_decoded_);
    std::map<std::string, std::string> keyImage;
    std::string docXml, relsXml;
    bool haveDoc = false, haveRels = false;
    for (std::size_t i = 0; i < zip.value->Size(); ++i) {
      std::string name = zip.value->Name(i);
      util::Info(ctx, "[ID:1716357440] scanned file name: " + name);
      std::string ext = FileExtension(name);
      if (IsImageExt(ext)) {
        auto stored = StoreZipImage(ctx, *zip.value, i, name, ext, store, "[ID:1715992155]", "[ID:1715992142]");
        if (!stored.ok()) return stored.err;
        // "word/media/image1.png" is filed as "media/image1.png", the form in which the
        // relationships part names it. An image with an empty stored path gets no entry, and
        // Drawing then leaves it out.
        if (!stored.value.empty()) keyImage[RemoveAll(name, "word/")] = stored.value;
      } else if (name == "word/document.xml" || name == "word/_rels/document.xml.rels") {
        auto content = zip.value->Read(i, kMaxDocumentPartBytes);
        if (!content.ok()) return util::Logged(ctx, "[ID:1715992170]", content.err);
        (name == "word/document.xml" ? docXml : relsXml) = std::move(content.value);
        (name == "word/document.xml" ? haveDoc : haveRels) = true;
      }
    }
    if (!haveDoc || !haveRels) return domain::Error::New("docx: word/document.xml or its relationships missing");

    pugi::xml_document doc, rels;
    auto pr = doc.load_buffer(docXml.data(), docXml.size());
    if (!pr) {
      return util::Logged(ctx, "[ID:1715992170]",
                          pr.description(), domain::Error::New(std::string("docx: ") + pr.description()));
    }
    pr = rels.load_buffer(relsXml.data(), relsXml.size());
    if (!pr) {
      return util::Logged(ctx, "[ID:1715992170]",
                          pr.description(), domain::Error::New(std::string("docx: ") + pr.description()));
    }

    // One Reading serves the whole document. Its idKeyMap must be filled before the tables are
    // read, since Drawing looks pictures up in it.
    Reading reading;
    for (xml_node r : Elements(rels.document_element(), "Relationship")) {
      // Joins relationship id to Target and Target to stored path. Relationships to anything other
      // than a stored picture find no entry and are left out.
      auto it = keyImage.find(Attr(r, "Target"));
      if (it != keyImage.end()) reading.idKeyMap[Attr(r, "Id")] = it->second;
    }

    SoulResult out;
    xml_node body = Child(doc.document_element(), "body");
    for (xml_node tbl : Elements(body, "tbl")) {
      auto rows = Elements(tbl, "tr");
      // Four labelled rows and the question row are required; option rows may be missing. One
      // table that falls short rejects the whole document.
      if (rows.size() < 5) return domain::ErrInvalidTemplateDocx;
      Soul s;
      for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        auto cells = Elements(rows[ri], "tc");
        if (cells.size() < 2) return domain::ErrInvalidTemplateDocx;
        // The first four rows are matched by label, so their order does not matter. An unknown
        // label is ignored and a repeated one overwrites the earlier value.
        if (ri < 4) {
          auto label = reading.LastParagraphText(cells[0]);
          if (!label.ok()) return label.err;
          auto value = reading.LastParagraphText(cells[1]);
          if (!value.ok()) return value.err;
          if (label.value == "TS") s.Ts = value.value;
          else if (label.value == "KD") s.Kd = value.value;
          else if (label.value == "KJ") s.Kj = value.value;
          else if (label.value == "ABS") s.Abs = value.value;
        } else if (ri == 4) {
          // The first cell of the question row must exist but is not read.
          auto html = reading.Cell(cells[1]);
          if (!html.ok()) return html.err;
          s.Qs = std::move(html.value);
        } else {
          // From the sixth row on, each row is one option, kept in table order as label and HTML.
          auto label = reading.LastParagraphText(cells[0]);
          if (!label.ok()) return label.err;
          auto html = reading.Cell(cells[1]);
          if (!html.ok()) return html.err;
          s.Ops.emplace_back(std::move(label.value), std::move(html.value));
        }
      }
      out.souls.push_back(std::move(s));
    }
    out.images = store.Stored();
    // Reached once every table has been read; the error returns above leave without this call. A
    // document without tables also gets here and returns no questions.
    store.Keep();
    return out;
  }

 private:
  // Passed to a new ImageStore in each GetSoul call; the reader keeps nothing else between calls.
  std::uint64_t max_decoded_;
};

}  // namespace

std::shared_ptr<DocumentReader> NewWordProcessing(std::uint64_t max_decoded) {
  return std::make_shared<wordProcessingHelper>(max_decoded);
}

}  // namespace helper
