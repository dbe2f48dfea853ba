// Administrator users over HTTP: create, update, delete with their effect on
// login tokens, and the spreadsheet import.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/admins.hpp"
#include "support/uploads.hpp"

namespace integration_users {

using qvtest::Bearer;
using qvtest::Body;
using qvtest::Server;

namespace {

// Two tests drive the user endpoints of a running server and check the answers against its
// database by direct SQL. Each starts its own server, inserts one EVIL user straight into the
// table and logs it in for the bearer token its requests carry. The first test is one long chain
// in which later steps need the rows, passwords and tokens left by earlier ones. The second sends
// a table of uploads to one server, so a case sees whatever the cases before it stored.
const nlohmann::json kUser = {{"name", "Pak Budi"}, {"email", "budi@sekolah.id"}, {"password", "budi123"},
                              {"role", "EVAL"}};

// An e-mail without a row gives an empty string, which the checks after a refused create and after
// the delete rely on.
std::string UserId(const Server& s, const std::string& email) {
  return qvtest::Sql(s.Database(), "SELECT id FROM users WHERE email = '" + email + "'");
}

std::string Workbook(const std::vector<std::vector<std::string>>& rows) { return qvtest::WorkbookRows(rows); }

// The form field is a parameter so that a case can send the file under a name other than "master".
qvtest::HttpResponse Upload(const Server& s, const std::string& token, const std::string& field,
                            const std::string& bytes) {
  return qvtest::PostFile(s, "/api/v1/users-master", Bearer(token), field, "guru.xlsx", bytes);
}

}  // namespace

TEST(Users, CreateUpdateDeleteAndTokens) {
  REQUIRE_DB();
  Server s;
  std::string admin_id = qvtest::InsertUser(s, "admin@sekolah.id", "pw", "EVIL");
  std::string admin = qvtest::AdminToken(s, "admin@sekolah.id", "pw");
  ASSERT_FALSE(admin.empty());

  // Validation and the e-mail rule.
  auto bad = s.Request("POST", "/api/v1/users", R"({"name":"","email":"x","role":""})", Bearer(admin));
  // One request breaks three rules, and the answer lists messages under each field, so index 0 is
  // that field's first one. The e-mail "x" is present but malformed, hence the format message and
  // not the required one.
  EXPECT_EQ(bad.status, 412);
  EXPECT_EQ(Body(bad)["code"], "12");
  EXPECT_EQ(Body(bad)["data"]["name"][0], "Field Name wajib diisi");
  EXPECT_EQ(Body(bad)["data"]["email"][0], "Field Email haru merupakan email valid");
  EXPECT_EQ(Body(bad)["data"]["role"][0], "Field Role wajib diisi");
  // A body that is not JSON gets 400, apart from the 412 of a readable body with bad fields.
  EXPECT_EQ(s.Request("POST", "/api/v1/users", "nope", Bearer(admin)).status, 400);
  auto created = s.Request("POST", "/api/v1/users", kUser.dump(), Bearer(admin));
  ASSERT_EQ(created.status, 200) << created.body;
  auto dup = s.Request("POST", "/api/v1/users", kUser.dump(), Bearer(admin));
  EXPECT_EQ(dup.status, 500);
  EXPECT_EQ(Body(dup)["message"], "email sudah digunakan, silakan pakai email lain");
  nlohmann::json too_long = kUser;
  too_long["email"] = "panjang@sekolah.id";
  // bcrypt takes at most 72 bytes, so 73 is the shortest password past its limit.
  too_long["password"] = std::string(73, 'p');
  EXPECT_EQ(s.Request("POST", "/api/v1/users", too_long.dump(), Bearer(admin)).status, 500);
  EXPECT_EQ(UserId(s, "panjang@sekolah.id"), "");

  std::string budi_id = UserId(s, "budi@sekolah.id");
  auto list = Body(s.Get("/api/v1/users", Bearer(admin)))["data"];
  // The administrator and budi: none of the refused creates left a row.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["name"], "Pak Budi");  // by name
  EXPECT_EQ(list[1]["created_at"], "");
  // The whole object is compared, so an extra field in the select list would fail here.
  EXPECT_EQ(Body(s.Get("/api/v1/users-select", Bearer(admin)))["data"][1],
            (nlohmann::json{{"id", budi_id}, {"name", "Pak Budi"}, {"email", "budi@sekolah.id"}}));

  // EVAL has no grants yet; give it one so its role change is visible.
  std::string budi = qvtest::AdminToken(s, "budi@sekolah.id", "budi123");
  ASSERT_FALSE(budi.empty());
  // The token is valid but its role is not allowed in, hence 403. The same token is used again
  // after the update.
  EXPECT_EQ(s.Get("/api/v1/users", Bearer(budi)).status, 403);

  // Update keeping the own e-mail and an empty password: the old password
  // still opens, and the new role counts from the next request on.
  nlohmann::json upd = {{"name", "Pak Budi S"}, {"email", "budi@sekolah.id"}, {"password", ""}, {"role", "EVIL"}};
  auto u = s.Request("PUT", "/api/v1/users/" + budi_id, upd.dump(), Bearer(admin));
  ASSERT_EQ(u.status, 200) << u.body;
  // This token was issued before the update, so the new role and name must come from the stored
  // user and not from the login.
  auto me = Body(s.Get("/api/v1/token/validate", Bearer(budi)))["data"];
  EXPECT_EQ(me["role"], "EVIL");
  EXPECT_EQ(me["name"], "Pak Budi S");
  EXPECT_EQ(s.Get("/api/v1/users", Bearer(budi)).status, 200);
  EXPECT_FALSE(qvtest::AdminToken(s, "budi@sekolah.id", "budi123").empty());
  // Keeping budi's own e-mail passed above; one held by another user is refused.
  upd["email"] = "admin@sekolah.id";
  EXPECT_EQ(Body(s.Request("PUT", "/api/v1/users/" + budi_id, upd.dump(), Bearer(admin)))["message"],
            "email sudah digunakan, silakan pakai email lain");

  // UpdateMe keeps the caller's role whatever the body says.
  auto mine = s.Request("PUT", "/api/v1/users-me",
                        R"({"name":"Budi","email":"budi@sekolah.id","password":"baru","role":"OPRA"})", Bearer(budi));
  ASSERT_EQ(mine.status, 200) << mine.body;
  // The body asked for OPRA, yet the role stays the EVIL set by the administrator's update.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT role FROM users WHERE id = '" + budi_id + "'"), "EVIL");
  EXPECT_TRUE(qvtest::AdminToken(s, "budi@sekolah.id", "budi123").empty());
  EXPECT_FALSE(qvtest::AdminToken(s, "budi@sekolah.id", "baru").empty());

  // Deleting "budi,missing": budi goes, the answer is not-found, and every
  // token budi held stops working at once.
  auto del = s.Request("DELETE", "/api/v1/users/" + budi_id + ",missing", "", Bearer(admin));
  EXPECT_EQ(del.status, 500);
  EXPECT_EQ(Body(del)["message"], "Data yang diminta tidak ditemukan");
  EXPECT_EQ(UserId(s, "budi@sekolah.id"), "");
  auto refused = s.Get("/api/v1/token/validate", Bearer(budi));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Body(refused)["message"], "error when solve user credential");
  // The token rows themselves must be gone, not just refused.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM personal_access_tokens WHERE tokenable_id = '" +
                                          budi_id + "'"),
            "0");

  // Multiple delete through the body; an administrator may delete itself.
  auto del2 = s.Request("POST", "/api/v1/users-delete", nlohmann::json{{"id", {admin_id}}}.dump(), Bearer(admin));
  EXPECT_EQ(del2.status, 200) << del2.body;
  // This deletion has to come last, since it ends the token that the administrator's earlier
  // requests used.
  EXPECT_EQ(s.Get("/api/v1/token/validate", Bearer(admin)).status, 400);
}

TEST(Users, SpreadsheetImport) {
  REQUIRE_DB();
  Server s;
  qvtest::InsertUser(s, "admin@sekolah.id", "pw", "EVIL");
  std::string admin = qvtest::AdminToken(s, "admin@sekolah.id", "pw");
  ASSERT_FALSE(admin.empty());
  const std::vector<std::string> header = {"Nama", "Email", "Password"};

  struct Case {
    std::string name;
    std::string field;
    std::string bytes;
    int status;
    // "*" leaves the message unchecked, and a 400 case ignores it.
    std::string message;
  } cases[] = {
      {"no master file", "other", Workbook({header}), 400, ""},
      {"not a workbook", "master", "just some text", 500, "*"},
      {"short row", "master", Workbook({header, {"Ani", "ani@sekolah.id", "ani1"}, {"Tono", "tono@sekolah.id"}}),
       500, "invalid format template"},
      {"e-mail in use", "master", Workbook({header, {"Ani", "ani@sekolah.id", "ani1"}, {"Adm", "admin@sekolah.id", "x"}}),
       500, "email telah digunakan [admin@sekolah.id]"},
      {"header only", "master", Workbook({header}), 200, "success"},
      {"two teachers", "master",
       Workbook({header, {"Ani", "ani@sekolah.id", "ani1"}, {"Tono", "tono@sekolah.id", "tono1"}}), 200, "success"},
  };
  for (const auto& c : cases) {
    auto r = Upload(s, admin, c.field, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // The 400 body is plain text, so it is compared as it stands and not parsed as JSON.
    if (c.status == 400) {
      EXPECT_EQ(r.body, "Bad Request");
    } else if (c.message != "*") {
      EXPECT_EQ(Body(r)["message"], c.message) << c.name;
    }
    // "short row" and "e-mail in use" both put a good row for Ani before the bad one. A count of
    // 1, the administrator alone, shows that a failed import stores none of its rows.
    if (c.name != "two teachers") {
      EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM users"), "1") << c.name;
    }
  }
  // Ani and Tono. The sheet has no role column, so the import itself gives EVAL, sets both
  // timestamps and stores a bcrypt hash of cost 12.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT count(*) FROM users WHERE role = 'EVAL' AND created_at IS NOT NULL "
                                      "AND updated_at IS NOT NULL AND password LIKE '$2a$12$%'"),
            "2");
  EXPECT_FALSE(qvtest::AdminToken(s, "tono@sekolah.id", "tono1").empty());
  auto again = Upload(s, admin, "master", Workbook({header, {"Ani", "ani@sekolah.id", "x"}, {"T", "tono@sekolah.id", "y"}}));
  // Both taken addresses are reported in one answer, in sheet order, and the changed name and
  // passwords make no difference.
  EXPECT_EQ(Body(again)["message"], "email telah digunakan [ani@sekolah.id,tono@sekolah.id]");
}

}  // namespace integration_users
