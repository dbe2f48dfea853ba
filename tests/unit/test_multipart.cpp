/*
 * Builds upload requests by hand and checks how their multipart bodies are split into fields and
 * files. A body comes either from memory or from a spool file, and a file part is held in memory
 * or, past a size limit, in a file of its own. Parts are then saved through SaveUploadedFile,
 * whose result is handed to a TempFile that deletes it at the end of its scope. The nested blocks
 * matter: the checks that files are gone must run after those owners are destroyed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "http/multipart.hpp"
#include "support/harness.hpp"

namespace unit_multipart {

namespace {
// A request with just what the parser needs: the content type, which carries the boundary, and the
// body.
http::Ctx Upload(const std::string& type, const std::string& body) {
  http::Ctx c;
  c.req.headers = {{"Content-Type", type}};
  c.req.body = body;
  return c;
}
}  // namespace

TEST(Multipart, FieldsAndFiles) {
  // The file's bytes contain "--XyZ" after a space. A delimiter has to begin a line after CRLF, so
  // this one is data and must survive in the part.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"role\"\r\n\r\nEVIL\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"master\"; filename=\"../../etc/a;b.xlsx\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nPK\x03\x04 --XyZ\nbinary\r\n--XyZ--\r\n";
  auto r = http::ParseMultipart(Upload("multipart/form-data; boundary=\"XyZ\"", body));
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value.Value("role"), "EVIL");
  const http::FormFile* f = r.value.File("master");
  ASSERT_NE(f, nullptr);
  // The parser reports the client's filename as sent, path and semicolon included. Code that
  // writes to disk must not build a path from it.
  EXPECT_EQ(f->filename, "../../etc/a;b.xlsx");
  EXPECT_EQ(f->data, "PK\x03\x04 --XyZ\nbinary");
  EXPECT_EQ(r.value.File("other"), nullptr);

  // The saved copy lands in the temporary folder under our own name.
  auto saved = http::SaveUploadedFile(*f);
  ASSERT_TRUE(saved.ok());
  {
    http::TempFile tmp(saved.value);
    EXPECT_EQ(std::filesystem::path(saved.value).parent_path(), std::filesystem::temp_directory_path());
    // Of the client's name, the extension is what the saved file carries over.
    EXPECT_EQ(std::filesystem::path(saved.value).extension(), ".xlsx");
    EXPECT_EQ(qvtest::ReadFile(saved.value), f->data);
  }
  EXPECT_FALSE(std::filesystem::exists(saved.value));
}

// In order: another content type, no boundary parameter, a body in which the boundary never
// appears, and a part with no closing delimiter. A cut-off upload is thus an error and not a
// shorter file.
TEST(Multipart, Refusals) {
  struct Case {
    const char* type;
    std::string body;
  } cases[] = {
      {"application/json", "{}"},
      {"multipart/form-data", "--a\r\n\r\n"},
      {"multipart/form-data; boundary=a", "no delimiter"},
      {"multipart/form-data; boundary=a", "--a\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nunterminated"},
  };
  for (const auto& c : cases) EXPECT_FALSE(http::ParseMultipart(Upload(c.type, c.body)).ok()) << c.body;
}

// Content-Disposition is read as parameters: only a filename parameter makes
// a part a file, quoted values keep their semicolons, and names ignore case.
TEST(Multipart, DispositionParameters) {
  // A repeated name keeps its first value, a word without "=" is dropped, and a backslash before a
  // quote is removed. The extended filename* stays undecoded at this level.
  struct Case {
    const char* header;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"form-data; name=\"filename\"", {{"name", "filename"}}},
      {"form-data; name=\"a\"; comment=\"x; filename=evil\"", {{"name", "a"}, {"comment", "x; filename=evil"}}},
      {"form-data;NAME=plain ;  FileName=\"q\\\"uote.xlsx\"", {{"name", "plain"}, {"filename", "q\"uote.xlsx"}}},
      {"form-data; name=\"a\"; name=\"b\"; flag", {{"name", "a"}}},
      {"form-data; filename*=UTF-8''a%20b.xlsx", {{"filename*", "UTF-8''a%20b.xlsx"}}},
      {"form-data", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(http::HeaderParams(c.header), c.want) << c.header;

  // The word "filename" appears here as a field's name and inside another parameter's value, and
  // neither makes a file. The third part has only filename*, which the form decodes from its
  // percent escapes: %C3%A9 becomes the two bytes of one accented letter.
  std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nplain\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"x\"; note=\"filename\"\r\n\r\nalso plain\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''r%C3%A9sum%C3%A9.xlsx\r\n\r\nbytes\r\n--b--\r\n";
  auto r = http::ParseMultipart(Upload("multipart/form-data; boundary=b", body));
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value.Value("filename"), "plain");
  EXPECT_EQ(r.value.Value("x"), "also plain");
  ASSERT_EQ(r.value.files.size(), 1u);
  EXPECT_EQ(r.value.files[0].filename, "r\xC3\xA9sum\xC3\xA9.xlsx");
}

// A body spooled to disk is read from its file, and a large file part stays
// on disk in a file of its own, gone with the last copy of the form.
TEST(Multipart, SpooledBodyAndLargeParts) {
  std::string big(4096, 'Z');
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n"
                     "--b\r\nContent-Disposition: form-data; name=\"master\"; filename=\"a.xlsx\"\r\n\r\n" +
                     big + "\r\n--b--\r\n";
  // The process id keeps test processes running at the same time from sharing one spool file.
  std::string spool = (std::filesystem::temp_directory_path() / ("qv-spool-" + std::to_string(::getpid()))).string();
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(spool, std::ios::binary) << body;
  }
  http::Ctx c;
  c.req.headers = {{"Content-Type", "multipart/form-data; boundary=b"}};
  c.req.body_file = spool;
  std::string part_path;
  {
    // With a limit of 1024 bytes the 4096-byte part goes to disk, while the one-byte field is
    // still read as a plain value.
    auto r = http::ParseMultipart(c, 1024);
    ASSERT_TRUE(r.ok()) << r.err.Text();
    EXPECT_EQ(r.value.Value("k"), "v");
    const http::FormFile* f = r.value.File("master");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->data.empty());
    // Copied out because f points into the form, which ends with this block, and the path is
    // needed afterwards to see that the file went too.
    part_path = f->path;
    EXPECT_EQ(qvtest::ReadFile(part_path), big);
    EXPECT_EQ(f->Size(), big.size());
    // Saving has to work from the part's file here, as its data member is empty.
    auto saved = http::SaveUploadedFile(*f);
    ASSERT_TRUE(saved.ok()) << saved.err.Text();
    http::TempFile tmp(saved.value);
    EXPECT_EQ(qvtest::ReadFile(saved.value), big);
  }
  EXPECT_FALSE(std::filesystem::exists(part_path));
  // The spool file was made by this test, so the test removes it.
  std::filesystem::remove(spool);
}

}  // namespace unit_multipart
