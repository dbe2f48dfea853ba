#include <gtest/gtest.h>

#include <filesystem>

#include "http/multipart.hpp"
#include "support/harness.hpp"

namespace {
http::Ctx Upload(const std::string& type, const std::string& body) {
  http::Ctx c;
  c.req.headers = {{"Content-Type", type}};
  c.req.body = body;
  return c;
}
}  // namespace

TEST(Multipart, FieldsAndFiles) {
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"role\"\r\n\r\nEVIL\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"master\"; filename=\"../../etc/a;b.xlsx\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nPK\x03\x04 --XyZ\nbinary\r\n--XyZ--\r\n";
  auto r = http::ParseMultipart(Upload("multipart/form-data; boundary=\"XyZ\"", body));
  ASSERT_TRUE(r.ok()) << r.err.Text();
  EXPECT_EQ(r.value.Value("role"), "EVIL");
  const http::FormFile* f = r.value.File("master");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "../../etc/a;b.xlsx");
  EXPECT_EQ(f->data, "PK\x03\x04 --XyZ\nbinary");
  EXPECT_EQ(r.value.File("other"), nullptr);

  // The saved copy lands in the temporary folder under our own name.
  auto saved = http::SaveUploadedFile(*f);
  ASSERT_TRUE(saved.ok());
  {
    http::TempFile tmp(saved.value);
    EXPECT_EQ(std::filesystem::path(saved.value).parent_path(), std::filesystem::temp_directory_path());
    EXPECT_EQ(std::filesystem::path(saved.value).extension(), ".xlsx");
    EXPECT_EQ(qvtest::ReadFile(saved.value), f->data);
  }
  EXPECT_FALSE(std::filesystem::exists(saved.value));
}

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
