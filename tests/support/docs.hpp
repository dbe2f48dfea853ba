#pragma once
// Test documents made on the spot: zip archives from named entries, the
// WordprocessingML of question tables and small pictures.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes a zip archive holding the entries in this order.
void WriteZip(const std::string& path, const Entries& entries);

// One entry of a hand-made archive whose headers may claim another size than
// its data holds, as a crafted upload would (libzip writes only true ones).
struct RawZipEntry {
  std::string name;
  std::string data;                        // the entry's real content
  bool deflate = false;
  std::optional<std::uint64_t> declared;   // the size the headers claim; Zip64 past 4 GiB
};
// The bytes of an archive of these entries, checksums true to the data.
std::string RawZip(const std::vector<RawZipEntry>& entries);

// A 1x1 PNG, a 1x1 JPEG and a 1x1 GIF.
std::string TinyPng();
std::string TinyJpeg();

namespace docx {
// Runs and paragraphs in WordprocessingML; the texts are escaped here.
std::string Run(const std::string& text, const std::string& props = "");
std::string P(const std::string& runs, const std::string& ppr = "");
std::string Text(const std::string& text);  // a paragraph of one plain run
std::string ListItem(const std::string& text, const std::string& num_id);
std::string Picture(const std::string& rel_id, long cx, long cy);
std::string Tc(const std::string& content);
std::string Tr(const std::vector<std::string>& cells);
std::string Tbl(const std::vector<std::string>& rows);
// A question table: TS, KD, KJ, ABS rows, the question row and option rows
// [label, cell content].
std::string Question(const std::string& ts, const std::string& kd, const std::string& kj, const std::string& abs,
                     const std::string& question, const std::vector<std::pair<std::string, std::string>>& options);
// The package: body content, relationships (Id -> Target of an image) and
// further entries (pictures).
Entries Package(const std::string& body, const std::vector<std::pair<std::string, std::string>>& image_rels,
                const Entries& more = {});
}  // namespace docx

}  // namespace qvtest
