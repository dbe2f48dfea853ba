// Master data over HTTP against the real binary: religions, departments,
// school subjects with their import, competence blueprints with their upload,
// and competence items.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "support/uploads.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"

namespace integration_master_data {

namespace {

using Json = nlohmann::json;
using qvtest::Headers;
namespace fs = std::filesystem;

// Goes with status 500, not 404: the tests expect this pair when an id in the path or body matches
// no row.
const char* kNotFound = "Data yang diminta tidak ditemukan";
// Goes with status 412 and code "12"; the data part then maps each refused field to a list of its
// messages.
const char* kValidation = "beberapa data yang dikirim tidak valid, pastikan semua field terisi";

// A caller of the API: id is the key of its users row, auth the headers to pass with every request
// made in its name.
struct Admin {
  std::string id;
  Headers auth;
};

// A users row and a token row; the guard resolves the token from the table.
Admin MakeAdmin(const qvtest::Server& s, const std::string& role, const std::string& name) {
  // Skips the login and writes both rows directly. The name and role are pasted into the SQL as
  // they are, so they must hold no single quote. The e-mail is built from the fresh id, so two
  // accounts of one role don't share an address.
  Admin a;
  a.id = util::NewUUID();
  std::string token = util::GenerateRandomString(64);
  qvtest::Sql(s.Database(), "INSERT INTO users (id, name, email, password, role) VALUES ('" + a.id + "','" + name +
                                "','" + a.id + "@test.local','','" + role + "')");
  // The table holds the hash while the header below carries the plain token. Storing the plain
  // token here would leave nothing for the guard to match.
  qvtest::Sql(s.Database(), "INSERT INTO personal_access_tokens (tokenable_id, token) VALUES ('" + a.id + "','" +
                                util::GetHash(token) + "')");
  a.auth = {{"Authorization", "Bearer " + token}};
  return a;
}

using qvtest::Body;
using qvtest::Data;

// The count comes back as text, so callers compare it with "0" or "2", or convert it before doing
// sums.
std::string Count(const qvtest::Server& s, const std::string& table) {
  return qvtest::Sql(s.Database(), "SELECT count(*) FROM " + table);
}

using qvtest::Cell;

// Puts the sheet name first because it decides the outcome: the imports read "Sheet1" and refuse a
// workbook that has only another sheet.
std::string Workbook(const std::string& sheet, const std::vector<Cell>& cells) { return qvtest::Workbook(cells, sheet); }

// The file name and content type stay those of a workbook whatever the bytes are, so a plain text
// upload is refused for its content and not for its label. The form field name is a parameter
// because a wrong one must answer 400.
qvtest::HttpResponse Upload(const qvtest::Server& s, const std::string& target, const Headers& auth,
                            const std::string& field, const std::string& bytes) {
  return qvtest::PostFile(s, target, auth, field, "master.xlsx", bytes, {},
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// Points the server's temporary folder (where uploads are spooled) at a fresh
// folder of this test, so that leftovers can be seen; restored at the end.
class PrivateTmp {
 public:
  // Build this before the Server: the variable is set in the test's own process, and a server
  // started later inherits it. Locals are destroyed in reverse order, so the server also goes
  // before the folder does. The path is worked out while the old TMPDIR still applies, and the
  // UUID keeps parallel runs apart.
  PrivateTmp() : dir_((fs::temp_directory_path() / ("md-tmp-" + util::NewUUID())).string()) {
    // Copied into a string at once, since the pointer from getenv may no longer be valid after the
    // setenv below.
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    fs::create_directories(dir_);
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  // A variable that was unset is removed again instead of being set to an empty text, which would
  // be a different state for later tests.
  ~PrivateTmp() {
    if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    // The overload with an error code doesn't throw when the folder can't be removed; an exception
    // leaving a destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  // Empty when TMPDIR was not set at all; an empty string inside means it was set to nothing.
  std::optional<std::string> old_;
};

// Throws if the folder itself is gone, so a vanished folder fails the test instead of passing as
// empty.
bool EmptyDir(const std::string& dir) { return fs::is_empty(dir); }

}  // namespace

TEST(MasterData, ReligionsAndDepartments) {
  REQUIRE_DB();
  qvtest::Server s;
  auto evil = MakeAdmin(s, "EVIL", "Evil");

  // Both select lists answer [] on empty tables, and need a login.
  EXPECT_EQ(s.Get("/api/v1/agamas-select").status, 401);
  EXPECT_EQ(Data(s.Get("/api/v1/agamas-select", evil.auth)), Json::array());
  EXPECT_EQ(Data(s.Get("/api/v1/jurusans-select", evil.auth)), Json::array());

  // Inserted in the order 2, 1 so that the expected order 1, 2 can't come from insertion. Id, code
  // and name all sort the same way here, so the check doesn't tell which of them the query orders
  // by.
  qvtest::Sql(s.Database(), "INSERT INTO agamas (id, kode, nama) VALUES ('2','K','Kristen'),('1','I','Islam')");
  auto agamas = Data(s.Get("/api/v1/agamas-select", evil.auth));
  EXPECT_EQ(agamas, Json::parse(R"([{"id":"1","kode":"I","nama":"Islam"},{"id":"2","kode":"K","nama":"Kristen"}])"));

  // Validation and unreadable bodies.
  struct Bad {
    // One refused request. A body that can't be read, or has a value of the wrong type such as a
    // number for kode, gets 400 and plain text; a readable body with a missing or empty field gets
    // 412 and JSON.
    std::string method, target, body;
    int status;
    Json fields;  // null: a bare answer
  } bad[] = {
      {"POST", "/api/v1/jurusans", "{}", 412,
       Json{{"kode", {"Field Kode wajib diisi"}}, {"name", {"Field Name wajib diisi"}}}},
      {"POST", "/api/v1/jurusans", R"({"kode":"A","name":""})", 412, Json{{"name", {"Field Name wajib diisi"}}}},
      {"PUT", "/api/v1/jurusans/x", R"({"name":"n"})", 412, Json{{"kode", {"Field Kode wajib diisi"}}}},
      {"POST", "/api/v1/jurusans", "not json", 400, nullptr},
      {"PUT", "/api/v1/jurusans/x", R"({"kode":1})", 400, nullptr},
  };
  // The PUT cases name an id that doesn't exist and still expect 412 or 400, which pins the order:
  // the body is checked before the row is looked up.
  for (const auto& b : bad) {
    auto r = s.Request(b.method, b.target, b.body, evil.auth);
    EXPECT_EQ(r.status, b.status) << b.method << " " << b.body << " " << r.body;
    if (b.fields.is_null()) {
      EXPECT_EQ(r.body, "Bad Request");
    } else {
      EXPECT_EQ(Body(r)["code"], "12");
      EXPECT_EQ(Body(r)["message"], kValidation);
      EXPECT_EQ(Body(r)["data"], b.fields) << r.body;
    }
  }
  EXPECT_EQ(Count(s, "jurusans"), "0");

  // Create ignores a body id; update and delete round trip.
  Data(s.Request("POST", "/api/v1/jurusans", R"({"id":"mine","kode":"IPA","name":"Ilmu Alam"})", evil.auth));
  // The same kode a second time is accepted, so departments are told apart by id alone.
  Data(s.Request("POST", "/api/v1/jurusans", R"({"kode":"IPA","name":"Duplikat"})", evil.auth));
  auto list = Data(s.Get("/api/v1/jurusans-select", evil.auth));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["nama"], "Duplikat");
  std::string id = list[1]["id"];
  // The id "mine" from the request would fail this check, so passing it shows that the server made
  // its own.
  EXPECT_TRUE(util::IsUUID4(id)) << id;

  Data(s.Request("PUT", "/api/v1/jurusans/" + id, R"({"kode":"MIPA","name":"Matematika"})", evil.auth));
  list = Data(s.Get("/api/v1/jurusans-select", evil.auth));
  // The field sent as "name" comes back as "nama". The extra parentheses are needed because the
  // macro would otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(list[1], (Json{{"id", id}, {"kode", "MIPA"}, {"nama", "Matematika"}}));

  ExpectFail(s.Request("PUT", "/api/v1/jurusans/nope", R"({"kode":"a","name":"b"})", evil.auth), 500, kNotFound);
  ExpectFail(s.Request("DELETE", "/api/v1/jurusans/nope", "", evil.auth), 500, kNotFound);
  Data(s.Request("DELETE", "/api/v1/jurusans/" + id, "", evil.auth));
  EXPECT_EQ(Data(s.Get("/api/v1/jurusans-select", evil.auth)).size(), 1u);
}

TEST(MasterData, SubjectsWithLinksAndImport) {
  REQUIRE_DB();
  PrivateTmp tmp;
  qvtest::Server s;
  auto evil = MakeAdmin(s, "EVIL", "Evil");
  // Fixed ids let the request bodies below name these rows directly, without reading them back
  // first.
  qvtest::Sql(s.Database(),
              "INSERT INTO agamas (id, kode, nama) VALUES ('ag-1','ISL','Islam');"
              "INSERT INTO jurusans (id, kode, nama) VALUES ('j-1','IPA','Ilmu Alam'),('j-2','IPS','Ilmu Sosial');"
              "INSERT INTO users (id, name, email, role) VALUES ('u-1','Guru Satu','g1@x','EVAL'),"
              "('u-2','Guru Dua','g2@x','EVAL')");

  // Validation of the subject body.
  auto v = s.Request("POST", "/api/v1/matpels", R"({"jurusans":["j-1"]})", evil.auth);
  EXPECT_EQ(v.status, 412);
  EXPECT_EQ(Body(v)["data"], (Json{{"kode", {"Field Kode wajib diisi"}}, {"name", {"Field Name wajib diisi"}}}));
  // A text where a list belongs makes the whole body unreadable, so the answer is the bare 400
  // text and not a field message.
  EXPECT_EQ(s.Request("POST", "/api/v1/matpels", R"({"kode":"A","name":"B","jurusans":"j-1"})", evil.auth).body,
            "Bad Request");

  // One subject with every link (a stored id that doesn't resolve is dropped,
  // a repeated one listed twice), one without any.
  Data(s.Request("POST", "/api/v1/matpels",
                 R"({"kode":"FIS","name":"Fisika","agama_id":"ag-1","jurusans":["j-2","gone","j-1","j-2"],)"
                 R"("correctors":["u-2","nobody","u-1"]})",
                 evil.auth));
  Data(s.Request("POST", "/api/v1/matpels", R"({"kode":"BIO","name":"Biologi"})", evil.auth));
  // Joins four checks into one text. Each coalesce turns a NULL column into the word NULL, so an
  // empty string or "[]" stored instead would show. A boolean joined to text reads "true", while
  // one selected alone reads "t", as in the blueprint test below.
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT coalesce(jurusan_id,'NULL')||coalesce(agama_id,'NULL')||"
                                      "coalesce(correctors,'NULL')||(updated_at IS NULL) FROM matpels "
                                      "WHERE kode_mapel='BIO'"),
            "NULLNULLNULLtrue");

  auto idx = Data(s.Get("/api/v1/matpels", evil.auth));
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[0]["nama"], "Biologi");
  // A subject without a religion answers an object of empty strings, not null, so clients can read
  // its fields without a check.
  EXPECT_EQ(idx[0]["agama"], (Json{{"id", ""}, {"kode", ""}, {"nama", ""}}));
  EXPECT_EQ(idx[0]["jurusans"], Json::array());
  EXPECT_EQ(idx[0]["correctors"], Json::array());
  const auto& fis = idx[1];
  EXPECT_EQ(fis["kode"], "FIS");
  EXPECT_EQ(fis["agama"], (Json{{"id", "ag-1"}, {"kode", "ISL"}, {"nama", "Islam"}}));
  std::vector<std::string> jur;
  for (auto& j : fis["jurusans"]) jur.push_back(j["id"]);
  // The stored order is kept and nothing is merged: j-2, gone, j-1, j-2 loses only "gone" and
  // leaves j-2, j-1, j-2.
  EXPECT_EQ(jur, (std::vector<std::string>{"j-2", "j-1", "j-2"}));
  EXPECT_EQ(fis["correctors"], Json::parse(R"([{"id":"u-2","name":"Guru Dua","email":"g2@x"},)"
                                           R"({"id":"u-1","name":"Guru Satu","email":"g1@x"}])"));
  // Copied out now because fis refers into idx, which is assigned a new list further down; fis
  // must not be used after that.
  std::string fis_id = fis["id"];

  auto sel = Data(s.Get("/api/v1/matpels-select", evil.auth));
  EXPECT_EQ(sel[1], (Json{{"id", fis_id}, {"kode", "FIS"}, {"name", "Fisika"}}));

  // An update without correctors removes them; a deleted department drops out.
  Data(s.Request("PUT", "/api/v1/matpels/" + fis_id, R"({"kode":"FIS2","name":"Fisika","jurusans":["j-1","j-2"]})",
                 evil.auth));
  // The update above stored both j-1 and j-2, and the subject isn't written again after this
  // delete. The link to j-2 therefore has to disappear when the subject is read.
  Data(s.Request("DELETE", "/api/v1/jurusans/j-2", "", evil.auth));
  idx = Data(s.Get("/api/v1/matpels", evil.auth));
  EXPECT_EQ(idx[1]["kode"], "FIS2");
  // The update sent no agama_id either, and that clears the religion: a PUT replaces all links and
  // doesn't merge them with the stored ones.
  EXPECT_EQ(idx[1]["agama"]["id"], "");
  EXPECT_EQ(idx[1]["correctors"], Json::array());
  ASSERT_EQ(idx[1]["jurusans"].size(), 1u);
  EXPECT_EQ(idx[1]["jurusans"][0]["id"], "j-1");
  ExpectFail(s.Request("PUT", "/api/v1/matpels/nope", R"({"kode":"a","name":"b"})", evil.auth), 500, kNotFound);

  // Import: header skipped; religion "0" means none; an unknown department
  // code is dropped; a row of A to D empty with something in E ends reading.
  qvtest::Sql(s.Database(), "DELETE FROM matpels");
  // Cells are row, column and text, counted from zero. Row 1 gives MTK, with ISL resolved to ag-1
  // and "IPA,XX" to j-1 alone. Row 2 gives SEJ without a religion. Row 3 has only column E, so
  // reading ends there and IGN in row 4 is never imported: two subjects.
  auto good = Workbook("Sheet1", {{0, 0, "kode"},       {0, 1, "nama"},    {1, 0, "MTK"},      {1, 1, "Matematika"},
                                  {1, 2, "ISL"},        {1, 3, "IPA,XX"},  {2, 0, "SEJ"},      {2, 1, "Sejarah"},
                                  {2, 2, "0"},          {3, 4, "stop"},    {4, 0, "IGN"},      {4, 1, "Ignored"}});
  Data(Upload(s, "/api/v1/matpels-master", evil.auth, "master", good));
  idx = Data(s.Get("/api/v1/matpels", evil.auth));
  ASSERT_EQ(idx.size(), 2u) << idx;
  EXPECT_EQ(idx[0]["nama"], "Matematika");
  EXPECT_EQ(idx[0]["agama"]["id"], "ag-1");
  ASSERT_EQ(idx[0]["jurusans"].size(), 1u);
  EXPECT_EQ(idx[0]["jurusans"][0]["id"], "j-1");
  EXPECT_EQ(idx[1]["nama"], "Sejarah");
  EXPECT_EQ(idx[1]["agama"]["id"], "");

  // Rejected workbooks write nothing.
  struct Rejected {
    // The three real workbooks each carry a valid NEW row. If rows were saved while reading, NEW
    // would raise the count above the two subjects of the good import, so the unchanged count
    // shows that the file is taken whole or not at all.
    std::string name;
    std::string bytes;
    std::string message;  // "" : any
  } rejected[] = {
      {"only column A", Workbook("Sheet1", {{0, 0, "h"}, {1, 0, "NEW"}, {1, 1, "New"}, {2, 0, "LONE"}}),
       "invalid format template"},
      {"blank row between", Workbook("Sheet1", {{0, 0, "h"}, {1, 0, "NEW"}, {1, 1, "New"}, {3, 0, "B"}, {3, 1, "b"}}),
       "invalid format template"},
      {"no Sheet1", Workbook("Data", {{0, 0, "h"}, {1, 0, "NEW"}, {1, 1, "New"}}), ""},
      {"not a workbook", "plain text", ""},
  };
  for (const auto& r : rejected) {
    auto res = Upload(s, "/api/v1/matpels-master", evil.auth, "master", r.bytes);
    EXPECT_EQ(res.status, 500) << r.name << " " << res.body;
    if (!r.message.empty()) {
      EXPECT_EQ(Body(res)["message"], r.message) << r.name;
    }
    EXPECT_EQ(Count(s, "matpels"), "2") << r.name;
  }
  // The workbook is the one accepted above; only the form field differs, so the 400 comes from the
  // field name.
  EXPECT_EQ(Upload(s, "/api/v1/matpels-master", evil.auth, "other", good).status, 400);
  // Checked while the server is still running, so the spooled files must be gone by the time the
  // requests are answered, not merely at shutdown. It covers the accepted upload and the refused
  // ones.
  EXPECT_TRUE(EmptyDir(tmp.Dir())) << "an uploaded file was left behind";

  // Deletes: comma-joined ids stop at the first missing one, the ones before
  // it stay deleted; the list form with no ids is a missing id.
  std::string a = idx[0]["id"], b = idx[1]["id"];
  // The first id is really deleted although the request as a whole answers an error: two subjects
  // become one. Callers can't take a failure here to mean that nothing changed.
  ExpectFail(s.Request("DELETE", "/api/v1/matpels/" + a + ",nope", "", evil.auth), 500, kNotFound);
  EXPECT_EQ(Count(s, "matpels"), "1");
  ExpectFail(s.Request("POST", "/api/v1/matpels-delete", R"({"id":[]})", evil.auth), 500, kNotFound);
  // The inner braces make a list of one element, so the body is an object whose id is an array,
  // the form this route takes.
  Data(s.Request("POST", "/api/v1/matpels-delete", Json{{"id", {b}}}.dump(), evil.auth));
  EXPECT_EQ(Count(s, "matpels"), "0");
}

namespace {

Json FindById(const Json& list, const std::string& id) {
  // Returns a copy, so the list may be a temporary. Each entry must have an id. When none matches
  // the result is null, and reading a field of that gives null again, so the caller's comparison
  // fails instead of throwing.
  for (const auto& e : list)
    if (e["id"] == id) return e;
  return Json();
}

}  // namespace

TEST(MasterData, CompetencesItemsAndVisibility) {
  REQUIRE_DB();
  PrivateTmp tmp;
  qvtest::Server s;
  auto evil = MakeAdmin(s, "EVIL", "Evil");
  auto eval = MakeAdmin(s, "EVAL", "Eval");
  // Same role as the account before it, but another user. Only this can show that the blueprint
  // list is limited by creator and not by role.
  auto other = MakeAdmin(s, "EVAL", "Other");
  Data(s.Request("POST", "/api/v1/role-menus",
                 R"({"code":"EVAL","menus":["0009A","0009B","0009C","0009D","0009E","0009F","0009G"]})", evil.auth));

  // Validation of blueprints and items.
  auto v = s.Request("POST", "/api/v1/competences", R"({"name":"n","total_part":0})", evil.auth);
  EXPECT_EQ(v.status, 412);
  EXPECT_EQ(Body(v)["code"], "12");
  // A total_part of 0 is reported as missing: the required check treats zero like an absent value.
  // Both faulty fields are reported in one answer.
  EXPECT_EQ(Body(v)["data"],
            (Json{{"code", {"Field Code wajib diisi"}}, {"total_part", {"Field TotalPart wajib diisi"}}}));

  // Two blueprints by different callers: EVIL sees both newest first, the
  // others only their own.
  Data(s.Request("POST", "/api/v1/competences", R"({"code":"E1","name":"Evil's","total_part":2})", evil.auth));
  Data(s.Request("POST", "/api/v1/competences", R"({"code":"V1","name":"Eval's","total_part":3})", eval.auth));
  auto all = Data(s.Get("/api/v1/competences", evil.auth));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["code"], "V1");
  EXPECT_EQ(all[0]["total_part"], 3);
  EXPECT_EQ(all[0]["item"], Json::array());
  auto own = Data(s.Get("/api/v1/competences", eval.auth));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["code"], "V1");
  EXPECT_EQ(Data(s.Get("/api/v1/competences", other.auth)), Json::array());
  EXPECT_EQ(Data(s.Get("/api/v1/competences-select", other.auth)), Json::array());
  auto sel = Data(s.Get("/api/v1/competences-select", evil.auth));
  ASSERT_EQ(sel.size(), 2u);
  // The select form leaves out the details: E1 was created with two parts, yet it shows 0 here,
  // and its items are null where the full list gives an empty array.
  EXPECT_EQ(sel[1]["total_part"], 0);
  EXPECT_TRUE(sel[1]["item"].is_null());
  // The list is newest first, so entry 0 is the one eval created second and entry 1 is EVIL's.
  std::string evil_bp = all[1]["id"], eval_bp = all[0]["id"];

  // Only the creator changes a blueprint, EVIL included.
  ExpectFail(s.Request("PUT", "/api/v1/competences/" + eval_bp, R"({"code":"X","name":"X","total_part":1})",
                       evil.auth),
             500, kNotFound);
  Data(s.Request("PUT", "/api/v1/competences/" + eval_bp, R"({"code":"V2","name":"Eval's","total_part":4})",
                 eval.auth));
  // Read through EVIL, who sees every blueprint; the refused update just before would have left
  // the code "X" had it gone through.
  EXPECT_EQ(FindById(Data(s.Get("/api/v1/competences", evil.auth)), eval_bp)["code"], "V2");
  // Showing an unknown id answers an empty blueprint and not the not-found error that update and
  // delete give.
  auto missing = Data(s.Get("/api/v1/competences/nope", evil.auth));
  EXPECT_EQ(missing, (Json{{"id", ""}, {"code", ""}, {"name", ""}, {"total_part", 0}, {"item", Json::array()}}));

  // Upload: B3 a word gives one part; rows 8, 10 and 11 make items (row 9 is
  // empty); row 12 stops before H and makes none.
  auto row = [](int r, std::vector<std::string> v) {
    // An empty text makes no cell at all, so a row can have a true gap or end early, as row 12
    // does at column G.
    std::vector<Cell> out;
    for (int c = 0; c < static_cast<int>(v.size()); ++c)
      if (!v[c].empty()) out.push_back({r, c, v[c]});
    return out;
  };
  // Positions count from zero: {2, 1} is B3, the number of parts, {3, 1} is B4, the code, and {4,
  // 1} is B5, the name. Items start at index 7, which is sheet row 8.
  std::vector<Cell> cells = {{2, 1, "banyak"}, {3, 1, "UP"}, {4, 1, "Uploaded"}, {6, 0, "header"}};
  // Columns A to H are code, question type, number of questions, points, name, description, part
  // and points for a wrong answer. The second row has no description and still makes an item,
  // because its column H is filled.
  for (auto part : {row(7, {"A1", " PGX ", "5", "2", "Item A", "desc A", "0", "0"}),
                    row(9, {"A2", "pg", "3", "1.5", "Item B", "", "2", "-1"}),
                    row(10, {"A3", "ESY", "1", "10", "Item C", "desc C", "1", "1"}),
                    row(11, {"A4", "PG", "1", "1", "Item D", "desc D", "1", ""})})
    cells.insert(cells.end(), part.begin(), part.end());
  Data(Upload(s, "/api/v1/competences/upload-master", eval.auth, "master", Workbook("Sheet1", cells)));
  own = Data(s.Get("/api/v1/competences", eval.auth));
  ASSERT_EQ(own.size(), 2u);
  auto up = own[0];
  EXPECT_EQ(up["code"], "UP");
  EXPECT_EQ(up["name"], "Uploaded");
  EXPECT_EQ(up["total_part"], 1);
  ASSERT_EQ(up["item"].size(), 3u) << up;
  struct Want {
    std::string code;
    // Expected after conversion: " PGX " gives type 4 despite its spaces, "pg" in lower case gives
    // 0, and "ESY" gives 2. Points of "1.5" aren't a whole number and become 0. Part "0" is raised
    // to 1, while "2" stays. The index is the sheet row, so the empty row 9 leaves a gap: 8, 10,
    // 11.
    int tipe, total, point, part, wrong, index;
    std::string description;
  } want[] = {{"A1", 4, 5, 2, 1, 0, 8, "desc A"}, {"A2", 0, 3, 0, 2, -1, 10, ""}, {"A3", 2, 1, 10, 1, 1, 11, "desc C"}};
  for (int i = 0; i < 3; ++i) {
    const auto& it = up["item"][i];
    EXPECT_EQ(it["code"], want[i].code);
    EXPECT_EQ(it["tipe_soal"], want[i].tipe) << want[i].code;
    EXPECT_EQ(it["total_soal"], want[i].total) << want[i].code;
    EXPECT_EQ(it["point"], want[i].point) << want[i].code;
    EXPECT_EQ(it["part"], want[i].part) << want[i].code;
    EXPECT_EQ(it["wrong_point"], want[i].wrong) << want[i].code;
    EXPECT_EQ(it["index"], want[i].index) << want[i].code;
    EXPECT_EQ(it["description"], want[i].description) << want[i].code;
    EXPECT_EQ(it["competence_id"], up["id"]);
  }
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT (updated_at IS NULL) FROM competences WHERE code='UP'"), "t");
  std::string up_id = up["id"];

  // Show answers the items in creation order with part and index 0.
  auto show = Data(s.Get("/api/v1/competences/" + up_id, other.auth));
  // Shown as 0 although the upload stored 1. The caller is also not the creator: showing by id
  // isn't limited to one's own blueprints as the list is.
  EXPECT_EQ(show["total_part"], 0);
  ASSERT_EQ(show["item"].size(), 3u);
  for (const auto& it : show["item"]) {
    EXPECT_EQ(it["part"], 0);
    EXPECT_EQ(it["index"], 0);
  }

  // Rejected uploads write nothing: no Sheet1, and an item row the database
  // refuses after the blueprint row went in.
  qvtest::Sql(s.Database(), "ALTER TABLE competence_items ADD CONSTRAINT md_no_bad CHECK (code <> 'BAD')");
  // Both counts in one text, here "3/3": the blueprints E1, V2 and UP, and the three uploaded
  // items.
  auto before = Count(s, "competences") + "/" + Count(s, "competence_items");
  EXPECT_EQ(Upload(s, "/api/v1/competences/upload-master", eval.auth, "master",
                   Workbook("Other", {{3, 1, "X"}}))
                .status,
            500);
  // The two sheets differ only in the added BAD row, so the failure of the second can only come
  // from the constraint. The declarations run in order, the accepted upload first.
  auto refused = Upload(s, "/api/v1/competences/upload-master", eval.auth, "master",
                        Workbook("Sheet1", row(7, {"OK", "PG", "1", "1", "n", "d", "1", "0"}))),
       refused2 = Upload(s, "/api/v1/competences/upload-master", eval.auth, "master",
                         Workbook("Sheet1", [&] {
                           // A good item stands before the bad one, so a rollback has to take back
                           // an item as well as the blueprint.
                           auto c = row(7, {"OK", "PG", "1", "1", "n", "d", "1", "0"});
                           auto d = row(8, {"BAD", "PG", "1", "1", "n", "d", "1", "0"});
                           c.insert(c.end(), d.begin(), d.end());
                           return c;
                         }()));
  EXPECT_EQ(refused.status, 200) << refused.body;  // the control: a clean sheet goes in
  EXPECT_EQ(refused2.status, 500) << refused2.body;
  auto after = Count(s, "competences") + "/" + Count(s, "competence_items");
  // Adds one to each count for the accepted sheet alone, "3/3" to "4/4". A blueprint or an OK item
  // left over from the second sheet would make either number larger.
  EXPECT_EQ(after, std::to_string(std::stoi(before.substr(0, before.find('/'))) + 1) + "/" +
                       std::to_string(std::stoi(before.substr(before.find('/') + 1)) + 1));
  EXPECT_EQ(Upload(s, "/api/v1/competences/upload-master", eval.auth, "file", "x").status, 400);
  EXPECT_TRUE(EmptyDir(tmp.Dir())) << "an uploaded file was left behind";

  // Items: validation, the next index after the upload's rows, update keeps
  // blueprint and index.
  struct BadItem {
    // The body is valid except for one field, and field is the key that must appear in the
    // answer's data. Zero counts as missing for point and part, whereas a negative point is
    // accepted further down.
    std::string body;
    std::string field;
  } bad_items[] = {
      {R"({"competence_id":")" + up_id + R"(","tipe_soal":1,"total_soal":1,"code":"c","point":0,"part":1})", "point"},
      {R"({"competence_id":")" + up_id + R"(","tipe_soal":1,"total_soal":1,"code":"c","point":1,"part":0})", "part"},
      {R"({"competence_id":"not-a-uuid","tipe_soal":1,"total_soal":1,"code":"c","point":1,"part":1})",
       "competence_id"},
  };
  for (const auto& b : bad_items) {
    auto r = s.Request("POST", "/api/v1/competence-items", b.body, eval.auth);
    EXPECT_EQ(r.status, 412) << b.body;
    EXPECT_TRUE(Body(r)["data"].contains(b.field)) << r.body;
  }
  // A well-formed UUID passes validation, so this reaches the lookup of the blueprint and fails
  // there with 500 instead of 412.
  ExpectFail(s.Request("POST", "/api/v1/competence-items",
                       R"({"competence_id":")" + util::NewUUID() +
                           R"(","tipe_soal":1,"total_soal":1,"code":"c","point":1,"part":1})",
                       eval.auth),
             500, kNotFound);
  Data(s.Request("POST", "/api/v1/competence-items",
                 R"({"competence_id":")" + up_id +
                     R"(","tipe_soal":1,"total_soal":2,"code":"N1","point":-3,"part":1,"wrong_point":0})",
                 other.auth));
  Data(s.Request("POST", "/api/v1/competence-items",
                 R"({"competence_id":")" + evil_bp + R"(","tipe_soal":2,"total_soal":1,"code":"F","point":1,"part":1})",
                 eval.auth));
  auto items = FindById(Data(s.Get("/api/v1/competences", evil.auth)), up_id)["item"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3]["code"], "N1");
  // The next index is the highest one plus one, 11 + 1 = 12, and not the number of items, which
  // would give 3.
  EXPECT_EQ(items[3]["index"], 12);
  EXPECT_EQ(items[3]["point"], -3);
  // The first item of an empty blueprint starts at 0, unlike uploaded items, which take their
  // sheet row.
  EXPECT_EQ(FindById(Data(s.Get("/api/v1/competences", evil.auth)), evil_bp)["item"][0]["index"], 0);
  std::string n1 = items[3]["id"], a1 = items[0]["id"], a3 = items[2]["id"];

  // The body names EVIL's blueprint on purpose. Finding the item still in the uploaded blueprint's
  // list below shows that an update ignores competence_id, and that the index stays 12.
  Data(s.Request("PUT", "/api/v1/competence-items/" + n1,
                 R"({"competence_id":")" + evil_bp +
                     R"(","tipe_soal":5,"total_soal":9,"code":"N1x","point":4,"part":2,"description":"d"})",
                 eval.auth));
  items = FindById(Data(s.Get("/api/v1/competences", evil.auth)), up_id)["item"];
  EXPECT_EQ(items[3]["code"], "N1x");
  EXPECT_EQ(items[3]["index"], 12);
  EXPECT_EQ(items[3]["tipe_soal"], 5);
  EXPECT_EQ(items[3]["description"], "d");

  // Reorder: the same id twice or an unknown id is not found; a swap changes
  // both; a swap whose second write fails changes neither.
  auto sw = [&](const std::string& a, const std::string& b) {
    // Hands back the whole response, so the same call serves the swaps that must succeed and those
    // that must fail.
    return s.Request("PUT", "/api/v1/competence-items-switch", Json{{"src", a}, {"dst", b}}.dump(), eval.auth);
  };
  ExpectFail(sw(a1, a1), 500, kNotFound);
  ExpectFail(sw(a1, "nope"), 500, kNotFound);
  Data(sw(a1, a3));
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT \"index\" FROM competence_items WHERE id='" + a1 + "'"), "11");
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT \"index\" FROM competence_items WHERE id='" + a3 + "'"), "8");
  // Must come after the first swap. Adding a constraint checks the rows already there, and until
  // then A3 stood at 11, which this forbids. Now A3 is at 8, and swapping back would need it at 11
  // again, so that write is refused and A1 must keep its 11 too.
  qvtest::Sql(s.Database(),
              "ALTER TABLE competence_items ADD CONSTRAINT md_no_swap CHECK (NOT (code = 'A3' AND \"index\" = 11))");
  EXPECT_EQ(sw(a1, a3).status, 500);
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT \"index\" FROM competence_items WHERE id='" + a1 + "'"), "11");
  EXPECT_EQ(qvtest::Sql(s.Database(), "SELECT \"index\" FROM competence_items WHERE id='" + a3 + "'"), "8");

  // Deletes: an item, then a blueprint, whose items stay.
  Data(s.Request("DELETE", "/api/v1/competence-items/" + n1, "", eval.auth));
  ExpectFail(s.Request("DELETE", "/api/v1/competence-items/" + n1, "", eval.auth), 500, kNotFound);
  // Taken after the item delete, so it counts only what the blueprint delete could touch: the
  // three uploaded items, the one of the accepted sheet and the one under EVIL's blueprint.
  auto left = Count(s, "competence_items");
  // Deleting isn't limited to the creator as updating is: this account didn't upload the
  // blueprint.
  Data(s.Request("DELETE", "/api/v1/competences/" + up_id, "", other.auth));
  ExpectFail(s.Request("DELETE", "/api/v1/competences/" + up_id, "", other.auth), 500, kNotFound);
  EXPECT_EQ(Count(s, "competence_items"), left);
}

}  // namespace integration_master_data
