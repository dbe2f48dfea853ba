// The Word reader. Input: a whole .docx package (bytes starting "PK"), or the
// content of the document body, packed here with a relationships part and a
// picture so that every run reaches the walks over tables, cells and runs.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "helper/readers.hpp"

namespace {

// A 1x1 PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80, 0x84, 0xa9,
    0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// Writes a zip at path with the document, its relationships and the picture, and returns false
// when the archive cannot be opened, filled or written. The body goes in as it is, without
// escaping, so broken markup reaches the reader too.
bool Pack(const std::string& path, std::string_view body) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
      std::string(body) + "</w:body></w:document>";
  // A picture in the input must name rId1 to reach the image. The target is relative to the word/
  // folder, hence the entry name word/media/image1.png below.
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/image1.png\"/></Relationships>";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  const std::pair<const char*, std::string_view> entries[] = {{"word/document.xml", doc},
                                                             {"word/_rels/document.xml.rels", rels},
                                                             {"word/media/image1.png", {reinterpret_cast<const char*>(kPng), sizeof kPng}}};
  for (const auto& [name, data] : entries) {
    // The last argument, 0, leaves the buffer with the caller. libzip reads it when zip_close
    // writes the archive, so doc and rels must live until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t i = src ? zip_file_add(z, name, src, 0) : -1;
    // zip_file_add takes over the source only when it succeeds, so a refused one is freed here;
    // zip_source_free accepts null, which covers a source that could not be made.
    if (i < 0) {
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);  // quicker runs
  }
  return zip_close(z) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir =
      (std::filesystem::temp_directory_path() / ("qv-fuzz-word-" + std::to_string(::getpid()))).string();
  // Built once per process. It comes after dir because function statics are initialised in the
  // order they are reached, and the lambda uses dir.
  static const auto reader = [] {
    std::filesystem::create_directories(dir + "/storage");
    return helper::NewWordProcessing(config::Config{}.Storage.ImageDecodeMemory);
  }();
  const std::string path = dir + "/in.docx";
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first two bytes decide: "PK" means the input is written unchanged, even if it is no valid
  // zip. Anything else, an empty input included, is wrapped by Pack.
  if (in.substr(0, 2) == "PK") {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(in.data(), static_cast<std::streamsize>(in.size()));
  } else if (!Pack(path, in)) {
    return 0;
  }
  auto r = reader->GetSoul(path, dir + "/storage", "directory-media-01JFUZZWORD000000000000000");
  if (r.ok()) helper::RemoveStored(dir + "/storage", r.value.images);
  return 0;
}
