/*
 * Builds test documents: zip archives, tiny pictures and the XML of a Word file. WriteZip goes
 * through libzip and writes to disk, while RawZip lays out the archive bytes by hand, so the sizes
 * in its headers can differ from the content. The docx helpers return XML fragments as strings and
 * nest from the inside out: runs into paragraphs, paragraphs into cells, cells into rows and rows
 * into tables. Package wraps a finished body into entries that WriteZip can store.
 */
#include "support/docs.hpp"

#include <zip.h>
#include <zlib.h>

#include <stb/stb_image_write.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/harness.hpp"
#include "util/base64.hpp"

namespace qvtest {

void WriteZip(const std::string& path, const Entries& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open " + path);
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over a source only when zip_file_add succeeds, so after a failure it is
      // still freed here.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add " + name);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close " + path);
}

namespace {
// Zip fields are little-endian, so the low byte goes first: 0x0800 becomes the bytes 00 08. Bits
// above the lowest 16 are dropped.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string RawDeflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits give a bare deflate stream without the zlib header and checksum, which is
  // the form zip entries hold.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
  // the stream; the spare bytes are cut off afterwards.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
}  // namespace

// Each entry is written twice, as a local header with its content in `out` and as a directory
// record in `central`, which is appended after all contents. Only the two sizes have a Zip64 form
// here; offsets stay 32-bit and the entry count 16-bit, so the real archive must fit those.
std::string RawZip(const std::vector<RawZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const std::string body = e.deflate ? RawDeflate(e.data) : e.data;
    const std::uint64_t size = e.declared.value_or(e.data.size());
    // 0xffffffff itself counts as Zip64, because in the 32-bit field that value means "look in the
    // extra field". A declared size of 5368709120 takes this path even if the data is ten bytes
    // long.
    const bool zip64 = size >= 0xffffffffu;
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                      static_cast<uInt>(e.data.size())));
    std::string extra;
    if (zip64) {
      // The Zip64 extra field: its id, a length of 16 for two 8-byte numbers, then the
      // uncompressed size before the compressed one. Only the first can be a declared size; the
      // second is the true length of the stored bytes.
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put64(extra, size);
      Put64(extra, body.size());
    }
    // The fields both headers share, from "version needed" to the extra's length.
    std::string common;
    Put16(common, zip64 ? 45 : 20);
    Put16(common, 0x0800);  // UTF-8 names
    Put16(common, e.deflate ? 8 : 0);
    Put16(common, 0);       // time
    Put16(common, 0x5821);  // date: 2024-01-01
    Put32(common, crc);
    Put32(common, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(body.size()));
    Put32(common, zip64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
    Put16(common, static_cast<std::uint32_t>(e.name.size()));
    Put16(common, static_cast<std::uint32_t>(extra.size()));
    // Taken before the local header is appended, since the directory record must point at the
    // header's signature.
    const auto offset = static_cast<std::uint32_t>(out.size());
    Put32(out, 0x04034b50);
    out += common + e.name + extra + body;
    Put32(central, 0x02014b50);
    Put16(central, 0x031e);  // made on Unix
    central += common;
    Put16(central, 0);       // comment
    Put16(central, 0);       // disk
    Put16(central, 0);       // internal attributes
    // The upper half holds the Unix mode, here a regular file with permissions 0644.
    Put32(central, 0100644u << 16);
    Put32(central, offset);
    central += e.name + extra;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // The end record: signature, two disk numbers, the entry count for this disk and in total, the
  // directory's size and offset, and an empty archive comment.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cd_offset);
  Put16(out, 0);
  return out;
}

std::string TinyPng() {
  return util::Base64Decode(
             "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
      .value;
}

std::string TinyJpeg() {
  std::string out;
  unsigned char px[3] = {200, 10, 10};
  // stb may hand over the JPEG in several pieces, so the callback appends each one to `out`,
  // passed through as the context pointer.
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, 1, 1, 3, px, 90);
  return out;
}

namespace docx {

namespace {
// Works character by character, so the ampersand of an inserted entity is not escaped again: "a<b"
// becomes "a&lt;b". Quotes stay as they are, which suits element text but not attribute values.
std::string Esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&') o += "&amp;";
    else if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else o += c;
  }
  return o;
}
}  // namespace

// `props` is inserted as raw XML, only `text` is escaped. The preserve attribute keeps leading and
// trailing spaces.
std::string Run(const std::string& text, const std::string& props) {
  return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         Esc(text) + "</w:t></w:r>";
}
std::string P(const std::string& runs, const std::string& ppr) {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
std::string Text(const std::string& text) { return P(Run(text)); }
// `num_id` names a numbering definition, which Package does not write itself; a test that needs
// one passes it in `more`.
std::string ListItem(const std::string& text, const std::string& num_id) {
  return P(Run(text), "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + num_id +
                          "\"/></w:numPr>");
}
// `rel_id` must match an Id given to Package in `image_rels`. The extents are in EMU, 914400 to
// the inch.
std::string Picture(const std::string& rel_id, long cx, long cy) {
  return "<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + rel_id +
         "\"/></pic:blipFill><pic:spPr><a:xfrm><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
         "\"/></a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}
// `content` is XML such as the result of Text, not plain text.
std::string Tc(const std::string& content) { return "<w:tc><w:tcPr><w:tcW w:w=\"100\"/></w:tcPr>" + content + "</w:tc>"; }
std::string Tr(const std::vector<std::string>& cells) {
  std::string s = "<w:tr>";
  for (auto& c : cells) s += c;
  return s + "</w:tr>";
}
std::string Tbl(const std::vector<std::string>& rows) {
  std::string s = "<w:tbl><w:tblPr/>";
  for (auto& r : rows) s += r;
  return s + "</w:tbl>";
}
// The first four values are plain text and get wrapped by Text, while `question` and the option
// contents are ready XML, so they can hold pictures, lists or several paragraphs.
std::string Question(const std::string& ts, const std::string& kd, const std::string& kj, const std::string& abs,
                     const std::string& question, const std::vector<std::pair<std::string, std::string>>& options) {
  std::vector<std::string> rows = {
      Tr({Tc(Text("TS")), Tc(Text(ts))}), Tr({Tc(Text("KD")), Tc(Text(kd))}), Tr({Tc(Text("KJ")), Tc(Text(kj))}),
      Tr({Tc(Text("ABS")), Tc(Text(abs))}), Tr({Tc(Text("Soal")), Tc(question)})};
  for (auto& [label, content] : options) rows.push_back(Tr({Tc(Text(label)), Tc(content)}));
  return Tbl(rows);
}
// The prefixes used by the fragment helpers are declared on the root element, so a fragment parses
// only inside this wrapper. A relative image target counts from the word folder: "media/a.png"
// needs an entry "word/media/a.png" in `more`.
Entries Package(const std::string& body, const std::vector<std::pair<std::string, std::string>>& image_rels,
                const Entries& more) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
      body + "<w:sectPr/></w:body></w:document>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/>";
  for (auto& [id, target] : image_rels)
    rels += "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" + target +
            "\"/>";
  rels += "</Relationships>";
  Entries e = {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
               {"word/document.xml", doc},
               {"word/_rels/document.xml.rels", rels}};
  for (auto& m : more) e.push_back(m);
  return e;
}

}  // namespace docx

}  // namespace qvtest
