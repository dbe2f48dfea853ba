// The question editor's two upload routes over HTTP: files land in the bank's
// media folder under names we make, and nothing lands outside the storage folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/admins.hpp"
#include "support/pictures.hpp"
#include "util/base64.hpp"

namespace integration_media {

namespace {

namespace fs = std::filesystem;

// A 1x1 PNG.
const std::string kPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

std::string Multipart(const std::string& parent_id, const std::string& filename, const std::string& data) {
  std::string b = "--QvB\r\nContent-Disposition: form-data; name=\"parent_id\"\r\n\r\n" + parent_id + "\r\n";
  if (!filename.empty())
    b += "--QvB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
  return b + "--QvB--\r\n";
}

std::string Count(const qvtest::Server& s, const std::string& where) {
  return qvtest::Sql(s.Database(), "SELECT COUNT(*) FROM medias WHERE " + where);
}

}  // namespace

TEST(Media, UploadsGoToTheBanksFolderUnderOurNames) {
  REQUIRE_DB();
  qvtest::Server s;
  qvtest::InsertUser(s, "media@x.id", "rahasia1", "EVIL");
  const auto auth = qvtest::Bearer(qvtest::AdminToken(s, "media@x.id", "rahasia1"));
  auto json_auth = auth;
  json_auth.emplace_back("Content-Type", "application/json");
  auto form_auth = auth;
  form_auth.emplace_back("Content-Type", "multipart/form-data; boundary=QvB");
  const std::string wormhole = "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/";
  const fs::path storage = fs::weakly_canonical(s.StoragePath());

  // Administrator login only.
  EXPECT_EQ(s.Request("POST", "/api/v1/medias", "{}").status, 401);
  EXPECT_EQ(s.Request("POST", "/api/v1/medias-bin", Multipart("b", "a.png", "x"),
                      {{"Content-Type", "multipart/form-data; boundary=QvB"}})
                .status,
            401);

  // Gives the stored path of a successful answer, checking that it is our
  // name in the bank's folder and inside the storage folder.
  auto stored = [&](const qvtest::HttpResponse& r) -> std::string {
    auto body = qvtest::Body(r);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body["code"], "00");
    EXPECT_EQ(body["message"], "success");
    std::string url = body["data"].is_string() ? body["data"].get<std::string>() : "";
    EXPECT_EQ(url.rfind(wormhole + "directory-media-", 0), 0u) << url;
    if (url.rfind(wormhole, 0) != 0) return "";
    std::string rel = url.substr(wormhole.size());
    fs::path full = fs::weakly_canonical(storage / rel);
    EXPECT_EQ(full.parent_path().parent_path(), storage) << full;
    EXPECT_TRUE(fs::exists(full)) << full;
    return rel;
  };

  // The first image makes the folder row; the second reuses it.
  std::string first = stored(s.Request("POST", "/api/v1/medias", R"({"parent_id":"bank-1","media":")" + kPng + "\"}",
                                       json_auth));
  std::string second = stored(s.Request(
      "POST", "/api/v1/medias", R"({"parent_id":"bank-1","media":")" + kPng + R"(","is_binnary":false})", json_auth));
  EXPECT_EQ(fs::path(first).extension(), ".png");
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(second).parent_path());
  EXPECT_EQ(Count(s, "parent_id = 'bank-1' AND is_directory"), "1");
  EXPECT_EQ(Count(s, "NOT is_directory AND parent_id = (SELECT id FROM medias WHERE parent_id = 'bank-1') AND "
                     "name IN ('" + first + "','" + second + "')"),
            "2");

  // Uploaded files: only the extension of the client's name is kept.
  struct Upload {
    std::string filename, ext;
  } uploads[] = {
      {"listening.mp3", ".mp3"},
      {"archive.tar.gz", ".gz"},
      {"noextension", ""},
      {"../../../../tmp/evil.sh", ".sh"},
      {"..\\..\\win.txt", ".txt"},
      {"x.php/../../../y", ""},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.filename);
    std::string rel =
        stored(s.Request("POST", "/api/v1/medias-bin", Multipart("bank-1", u.filename, "bytes of " + u.filename),
                         form_auth));
    EXPECT_EQ(fs::path(rel).parent_path(), fs::path(first).parent_path());
    std::string name = fs::path(rel).filename().string();
    EXPECT_EQ(name.size(), 36 + u.ext.size()) << name;
    EXPECT_EQ(name.substr(36), u.ext);
    EXPECT_EQ(qvtest::ReadFile((storage / rel).string()), "bytes of " + u.filename);
  }
  EXPECT_EQ(Count(s, "parent_id = 'bank-1' AND is_directory"), "1");

  // Refusals.
  struct Refusal {
    const char* name;
    std::string path, body;
    bool form;
    int status;
    std::string message;  // envelope message, or the bare body when status is 400
  } refusals[] = {
      {"gif", "/api/v1/medias", R"({"parent_id":"bank-2","media":"data:image/gif;base64,R0lGODlhAQABAAAAACw="})", false,
       500, "invalid image, extension not support"},
      {"no data URL", "/api/v1/medias", R"({"parent_id":"bank-2","media":"iVBORw0KGgo="})", false, 500,
       "invalid image, base64 invalid cannot read the stream"},
      {"a server path is never read", "/api/v1/medias",
       R"({"parent_id":"bank-2","media":"/etc/passwd","is_binnary":true})", false, 500,
       "invalid image, base64 invalid cannot read the stream"},
      {"unparsable JSON", "/api/v1/medias", "{nope", false, 400, "Bad Request"},
      {"form without file", "/api/v1/medias-bin", Multipart("bank-2", "", ""), true, 400, "Bad Request"},
      {"not a form", "/api/v1/medias-bin", R"({"parent_id":"bank-2"})", false, 400, "Bad Request"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto res = s.Request("POST", r.path, r.body, r.form ? form_auth : json_auth);
    EXPECT_EQ(res.status, r.status) << res.body;
    if (r.status == 400) {
      EXPECT_EQ(res.body, r.message);
    } else {
      auto body = qvtest::Body(res);
      EXPECT_EQ(body["code"], "01");
      EXPECT_EQ(body["message"], r.message);
      EXPECT_EQ(body["data"], "");
    }
  }
  // A folder row made by a failing request stays; no file row was written.
  EXPECT_EQ(Count(s, "parent_id = 'bank-2' AND is_directory"), "1");
  EXPECT_EQ(Count(s, "parent_id = (SELECT id FROM medias WHERE parent_id = 'bank-2')"), "0");

  // A folder row that points out of the storage folder (a doctored restore)
  // is refused by both routes and nothing is written outside.
  const std::string escape = "../escaped-" + std::to_string(s.Port());
  qvtest::Sql(s.Database(), "INSERT INTO medias (id, name, is_directory, parent_id, created_at) VALUES "
                            "('evil-folder', '" + escape + "', true, 'bank-evil', now())");
  auto bin = s.Request("POST", "/api/v1/medias-bin", Multipart("bank-evil", "x.txt", "x"), form_auth);
  EXPECT_EQ(bin.status, 500) << bin.body;
  auto img = s.Request("POST", "/api/v1/medias", R"({"parent_id":"bank-evil","media":")" + kPng + "\"}", json_auth);
  EXPECT_EQ(img.status, 500) << img.body;
  EXPECT_FALSE(fs::exists(storage / escape));
  EXPECT_EQ(Count(s, "parent_id = 'evil-folder'"), "0");
}

// The editor's pictures share the decode budget with pupils' photos: one
// held whole past the costly kind's share (a quarter of the budget, here
// 8 MiB) is refused at once and leaves neither a file nor a row.
TEST(Media, CostlyPicturesHaveASmallerBound) {
  REQUIRE_DB();
  qvtest::Server s({{"STORAGE_IMAGE_DECODE_MEMORY", std::to_string(32 << 20)}});
  qvtest::InsertUser(s, "media@x.id", "rahasia1", "EVIL");
  auto auth = qvtest::Bearer(qvtest::AdminToken(s, "media@x.id", "rahasia1"));
  auth.emplace_back("Content-Type", "application/json");
  namespace pics = qvtest::pictures;
  auto upload = [&](const std::string& jpeg) {
    return s.Request("POST", "/api/v1/medias",
                     nlohmann::json{{"parent_id", "bank-1"}, {"media", "data:image/jpeg;base64," + util::Base64Encode(jpeg)}}
                         .dump(),
                     auth);
  };
  auto refused = upload(pics::Jpeg({"", 1100, 1100, 4, true}));
  EXPECT_EQ(refused.status, 500) << refused.body;
  const std::string message = qvtest::Body(refused)["message"];
  EXPECT_EQ(message.rfind("invalid image, a progressive, interlaced or CMYK image is decoded whole", 0), 0u) << message;
  EXPECT_EQ(Count(s, "NOT is_directory"), "0");
  const fs::path storage = s.StoragePath();
  for (const auto& f : fs::recursive_directory_iterator(storage))
    EXPECT_FALSE(f.is_regular_file()) << f.path();

  auto stored = upload(pics::Jpeg({"", 800, 800, 4, true}));
  EXPECT_EQ(qvtest::Body(stored)["code"], "00") << stored.body;
  EXPECT_EQ(Count(s, "NOT is_directory"), "1");
}

}  // namespace integration_media
