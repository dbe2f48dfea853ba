// Participants over HTTP against the real binary: their life from create to
// delete with the list filters and paging, the workbook import and the photo
// archive import; and, without HTTP, that every administrator change that
// ends a login drops the cached login at once.
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "config/config.hpp"
#include "container/container.hpp"
#include "helper/storage.hpp"
#include "support/site.hpp"
#include "repository/group.hpp"
#include "repository/peserta.hpp"
#include "service/auth_peserta.hpp"
#include "service/peserta.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace integration_peserta {

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// Callback for the stb writers, which may call it several times for one image. Each call adds its
// piece to the std::string passed as ctx, so the string must start empty. The explicit size keeps
// zero bytes in the data.
void Append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Makes a 4 x 3 RGB picture in memory: 4 * 3 * 3 = 36 bytes, the last one 35 * 5 = 175, so no
// value wraps. The pixels are fixed, so a test can compare stored bytes with the ones it sent.
std::string TinyImage(bool png) {
  unsigned char px[4 * 3 * 3];
  for (int i = 0; i < 36; ++i) px[i] = static_cast<unsigned char>(i * 5);
  std::string out;
  // The PNG writer takes the bytes per row (4 * 3 = 12) as its last argument, the JPEG writer a
  // quality from 1 to 100.
  if (png) stbi_write_png_to_func(&Append, &out, 4, 3, 3, px, 4 * 3);
  else stbi_write_jpg_to_func(&Append, &out, 4, 3, 3, px, 90);
  return out;
}

// A body that create and update accept. Tests change or erase one field of it, so a refusal has a
// single cause. The name is built from the number ("Siswa 1200"), which the check of the logged-in
// list relies on.
Json NewPeserta(const std::string& no, const std::string& agama, const std::string& jurusan) {
  return Json{{"sesi", 1},        {"no_ujian", no},  {"agama_id", agama}, {"jurusan_id", jurusan},
              {"nama", "Siswa " + no}, {"password", "rahasia"}, {"status", 1},      {"block_reason", ""},
              {"antiblock", true}, {"ava", ""}};
}

// The rows of the participant list for a query.
Json List(const Site& s, const std::string& query) { return Data(s.Call("GET", "/api/v1/pesertas?" + query)); }

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the selection.
std::vector<std::string> Numbers(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["no_ujian"].get<std::string>());
  return out;
}

// A folder that does not exist counts as zero, because the directory iterator would throw on it.
// Folders themselves are not counted, so an empty one left behind does not change the result.
std::size_t FilesUnder(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

}  // namespace

// One long story on two participants: each step starts from the rows the earlier ones left, so
// moving a step changes what later checks see.
TEST(Peserta, LifeFromCreateToDelete) {
  REQUIRE_DB();
  Site s;
  auto [agama, jurusan] = s.MasterData("ISL", "IPA");

  // Create: one with a photo, one without; the photo lands as a stored PNG.
  auto with_photo = NewPeserta("0123", agama, jurusan);
  with_photo["ava"] = "data:image/jpeg;base64," + util::Base64Encode(TinyImage(false));
  Data(s.Call("POST", "/api/v1/pesertas", with_photo));
  // The religion id matches no row and create still accepts it; the list below then shows an empty
  // religion name for this participant.
  Data(s.Call("POST", "/api/v1/pesertas", NewPeserta("1200", "no-such-religion", jurusan)));
  EXPECT_EQ(s.Sql("SELECT ava FROM pesertas WHERE no_ujian = '1200'"), "");
  // The empty reason from the body is stored as an empty string, not as NULL.
  EXPECT_EQ(s.Sql("SELECT block_reason IS NOT NULL FROM pesertas WHERE no_ujian = '1200'"), "t");
  std::string ava = s.Sql("SELECT ava FROM pesertas WHERE no_ujian = '0123'");
  // The column holds a path relative to the storage folder. The list later puts the server's
  // address and "/wormhole/" in front of it.
  EXPECT_EQ(ava.rfind("zub-photo-student/", 0), 0u) << ava;
  EXPECT_TRUE(fs::exists(fs::path(s.server.StoragePath()) / ava));

  // Refusals of create: validation, a taken number, a bad picture (no file left).
  struct Refusal {
    // Each body is a copy of a valid one with one thing wrong, built by a lambda that is called on
    // the spot. Number "9" is free, so only the intended rule can refuse it.
    const char* name;
    Json body;
    int status;
    std::string message;
  } refusals[] = {
      {"sesi 0", [&] { auto b = NewPeserta("9", agama, jurusan); b["sesi"] = 0; return b; }(), 412, kValidation},
      {"no password", [&] { auto b = NewPeserta("9", agama, jurusan); b.erase("password"); return b; }(), 412,
       kValidation},
      {"taken number", NewPeserta("0123", agama, jurusan), 500, "No ujian [0123] sudah digunakan"},
      {"gif photo", [&] { auto b = NewPeserta("9", agama, jurusan); b["ava"] = "data:image/gif;base64,R0lG"; return b; }(),
       500, "invalid image, extension not support"},
  };
  // Counted after the accepted photo was stored, so the comparison after the loop shows whether a
  // refused create left a file.
  const auto files_before = FilesUnder(s.server.StoragePath());
  for (const auto& r : refusals) {
    auto res = s.Call("POST", "/api/v1/pesertas", r.body);
    EXPECT_EQ(res.status, r.status) << r.name << ": " << res.body;
    EXPECT_EQ(Body(res)["message"], r.message) << r.name;
  }
  // Uses the first entry of the table, the one with sesi 0, so that entry must stay first. The
  // answer's "data" maps a field to a list of messages, and a sesi of 0 is reported as a missing
  // value.
  EXPECT_EQ(Body(s.Call("POST", "/api/v1/pesertas", refusals[0].body))["data"]["sesi"][0], "Field Sesi wajib diisi");
  EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas"), "2");
  EXPECT_EQ(FilesUnder(s.server.StoragePath()), files_before);
  EXPECT_EQ(s.server.Request("POST", "/api/v1/pesertas", "{", s.admin.Auth()).status, 400);

  const std::string id = s.Sql("SELECT id FROM pesertas WHERE no_ujian = '0123'");
  const std::string other = s.Sql("SELECT id FROM pesertas WHERE no_ujian = '1200'");

  // The list: names of religion and department, the photo URL, filters.
  auto page = List(s, "");
  EXPECT_EQ(page["total"], 2);
  // The query names no page size, so 35 is the default.
  EXPECT_EQ(page["per_page"], 35);
  ASSERT_EQ(page["data"].size(), 2u);
  EXPECT_EQ(page["data"][0]["no_ujian"], "0123");
  EXPECT_EQ(page["data"][0]["agama_name"], "Agama ISL");
  EXPECT_EQ(page["data"][0]["jurusan_name"], "Jurusan IPA");
  EXPECT_EQ(page["data"][0]["ava"], "http://127.0.0.1:" + std::to_string(s.server.Port()) + "/wormhole/" + ava);
  EXPECT_EQ(page["data"][0]["antiblock"], true);
  EXPECT_EQ(page["data"][1]["agama_name"], "");  // no religion with that id
  EXPECT_EQ(page["data"][1]["ava"], "");

  // Update: the number of another participant is refused; unknown ids are not found.
  auto upd = NewPeserta("1200", agama, jurusan);
  // The number belongs to the other participant. The update further down sends this participant's
  // own "0123" and passes, so a row does not clash with itself.
  ExpectFail(s.Call("PUT", "/api/v1/pesertas/" + id, upd), 500, "No ujian [1200] sudah digunakan");
  // Number "77" is free, so the unknown id is the only reason left for the refusal.
  ExpectFail(s.Call("PUT", "/api/v1/pesertas/" + util::NewUUID(), NewPeserta("77", agama, jurusan)), 500, kNotFound);

  // Block by update: reason and time; update back to 1: reason gone, time kept; activate: both gone.
  upd = NewPeserta("0123", agama, jurusan);
  upd["status"] = 0;
  upd["block_reason"] = "menyontek";
  Data(s.Call("PUT", "/api/v1/pesertas/" + id, upd));
  auto row = List(s, "status=0")["data"];
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["block_reason"], "menyontek");
  // regex_match must cover the whole text, so a fraction of a second or a time zone at the end
  // would fail here.
  EXPECT_TRUE(std::regex_match(row[0]["block_time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << row[0]["block_time"];
  // Kept to show below that an update back to status 1 leaves the time of the block as it was.
  const std::string block_time = row[0]["block_time"];
  EXPECT_EQ(s.Sql("SELECT ava FROM pesertas WHERE id = '" + id + "'"), ava);  // "" keeps the photo

  // A status that is not a number ("x") is ignored like a missing one and gives both participants,
  // not an error or an empty list.
  struct StatusCase {
    const char* query;
    std::vector<std::string> want;
  } status_cases[] = {{"", {"0123", "1200"}}, {"status=0", {"0123"}}, {"status=1", {"1200"}}, {"status=x", {"0123", "1200"}}};
  for (const auto& c : status_cases) EXPECT_EQ(Numbers(List(s, c.query)["data"]), c.want) << c.query;

  // The body still carries the reason "menyontek" from the block. The row checked below has an
  // empty one, so with status 1 the reason sent is not kept.
  upd["status"] = 1;
  // "DELETED" is a marker, not a picture: it empties the photo column, whereas an empty "ava"
  // leaves the column alone.
  upd["ava"] = "DELETED";
  Data(s.Call("PUT", "/api/v1/pesertas/" + id, upd));
  // "012" occurs in "0123" but not in "1200", so one row is expected.
  row = List(s, "noUjian=012")["data"];
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["block_reason"], "");
  EXPECT_EQ(row[0]["block_time"], block_time);
  EXPECT_EQ(row[0]["ava"], "");
  EXPECT_TRUE(fs::exists(fs::path(s.server.StoragePath()) / ava));  // the file stays

  Data(s.Call("POST", "/api/v1/pesertas-in-activate", Json{{"ids", {id}}, {"reason", "izin"}}));
  Data(s.Call("POST", "/api/v1/pesertas-in-activate", Json{{"ids", {id}}, {"reason", "lain"}}));  // already blocked
  // The second call succeeded but did not replace the reason: the first one, "izin", stands.
  EXPECT_EQ(List(s, "status=0")["data"][0]["block_reason"], "izin");
  // The other participant is already active, and having its id in the list is no error.
  Data(s.Call("POST", "/api/v1/pesertas-activate", Json{{"ids", {id, other}}}));
  row = List(s, "noUjian=0123")["data"];
  EXPECT_EQ(row[0]["status"], 1);
  EXPECT_EQ(row[0]["block_reason"], "");
  EXPECT_EQ(row[0]["block_time"], "");

  // New passwords: five characters of digits, letters and "-".
  Data(s.Call("POST", "/api/v1/pesertas-regenerate-password", Json{{"id", {id}}}));
  std::string pw = s.Sql("SELECT password FROM pesertas WHERE id = '" + id + "'");
  // The pattern must match the whole password, so a sixth character would fail. The "-" stands
  // last in the brackets, where it means itself and not a range.
  EXPECT_TRUE(std::regex_match(pw, std::regex("[0-9A-Za-z-]{5}"))) << pw;
  EXPECT_EQ(s.Sql("SELECT updated_at IS NOT NULL FROM pesertas WHERE id = '" + id + "'"), "t");

  // Logged-in list and login reset.
  s.Sql("UPDATE pesertas SET api_token = repeat('a', 64) WHERE id = '" + other + "'");
  auto logged = Data(s.Call("GET", "/api/v1/pesertas-login"));
  ASSERT_EQ(logged["data"].size(), 1u);
  // The whole object is compared, so an extra field would fail too. The status is 0 here although
  // the row holds 1: this list does not report the real status, unlike the pick list below.
  EXPECT_EQ(logged["data"][0], (Json{{"id", other}, {"name", "Siswa 1200"}, {"no_ujian", "1200"}, {"ava", ""}, {"status", 0}}));
  Data(s.Call("POST", "/api/v1/pesertas-login/reset", Json{{"id", {other, util::NewUUID()}}}));
  EXPECT_EQ(Data(s.Call("GET", "/api/v1/pesertas-login"))["total"], 0);
  // A list with nothing but unknown ids is still answered as a success, as was the mixed list
  // above.
  Data(s.Call("POST", "/api/v1/pesertas-login/reset", Json{{"id", {util::NewUUID()}}}));

  // Pick list: exam-number order, status filled, "ava" empty.
  auto pick = Data(s.Call("GET", "/api/v1/pesertas-select?no_ujian=12"));
  // Both numbers contain "12", one in the middle and one at the start, so the filter matches
  // anywhere in the number.
  ASSERT_EQ(pick.size(), 2u);
  EXPECT_EQ(pick[0]["no_ujian"], "0123");
  EXPECT_EQ(pick[0]["status"], 1);
  EXPECT_EQ(pick[0]["ava"], "");
  // No match gives an empty array rather than null, so a caller can loop over it without a check.
  EXPECT_EQ(Data(s.Call("GET", "/api/v1/pesertas-select?no_ujian=zz")), Json::array());

  // The id-list routes refuse an empty list with a bare 400; activation a non-JSON body with 422.
  struct Bare {
    const char* target;
    std::string body;
    int status;
  } bare[] = {
      {"/api/v1/pesertas-login/reset", R"({"id":[]})", 400},
      {"/api/v1/pesertas/delete", R"({})", 400},
      {"/api/v1/pesertas-activate", R"({"ids":[]})", 400},
      {"/api/v1/pesertas-activate", "not json", 422},
      {"/api/v1/pesertas-in-activate", R"({"ids":null,"reason":"x"})", 400},
      {"/api/v1/pesertas-regenerate-password", R"({"id":[]})", 400},
      {"/api/v1/pesertas/delete", "not json", 400},
  };
  for (const auto& b : bare) {
    auto r = s.Call("POST", b.target, Json(b.body));
    EXPECT_EQ(r.status, b.status) << b.target << " " << b.body;
    // Without "code" in the body the answer is not the usual JSON envelope, so a client has to go
    // by the HTTP status.
    EXPECT_EQ(r.body.find("\"code\""), std::string::npos) << b.target;
  }

  // Delete: unknown ids are dropped; member rows stay.
  s.Sql("INSERT INTO group_members (id, group_id, student_id) VALUES ('m1', 'g1', '" + id + "')");
  Data(s.Call("POST", "/api/v1/pesertas/delete", Json{{"id", {id, util::NewUUID()}}}));
  EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas"), "1");
  EXPECT_EQ(s.Sql("SELECT count(*) FROM group_members"), "1");

  // The menu guard: an administrator without the grant is refused.
  auto eval = qvtest::CreateAdmin(s.server.Database(), "EVAL");
  EXPECT_NE(s.server.Request("GET", "/api/v1/pesertas", "", eval.Auth()).status, 200);
  EXPECT_EQ(s.server.Request("GET", "/api/v1/pesertas-select", "", eval.Auth()).status, 200);
}

TEST(Peserta, ListFiltersAndPaging) {
  REQUIRE_DB();
  Site s;
  auto [agama, jurusan] = s.MasterData("ISL", "IPA");
  // Two trees of two levels: top with sub below it, and other with other_sub below it.
  const std::string top = util::NewUUID(), sub = util::NewUUID(), other = util::NewUUID(), other_sub = util::NewUUID();
  s.Sql("INSERT INTO groups (id, parent_id, name, created_at) VALUES ('" + top + "', NULL, 'X', now()), ('" + sub +
        "', '" + top + "', 'X-1', now()), ('" + other + "', NULL, 'Y', now()), ('" + other_sub + "', '" + other +
        "', 'Y-1', now())");
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    char no[8];
    // Padding to two digits makes text order equal number order, P00 to P39, and ids[i] belongs to
    // the participant with number i. Three characters and the closing zero fit well within the 8
    // bytes.
    std::snprintf(no, sizeof no, "P%02d", i);
    // The first ten get the real department and the other thirty the id "none", which gives the
    // total of 10 for the department filter below.
    ids.push_back(s.Peserta(no, ", jurusan_id", ", '" + std::string(i < 10 ? jurusan : "none") + "'"));
  }
  auto member = [&](const std::string& g, const std::string& p) {
    s.Sql("INSERT INTO group_members (id, group_id, student_id, created_at) VALUES ('" + util::NewUUID() + "', '" +
          g + "', '" + p + "', now())");
  };
  member(top, ids[0]);
  member(sub, ids[0]);  // in the top group and its sub-group: listed once
  member(sub, ids[1]);
  member(other, ids[2]);
  member(other_sub, ids[3]);  // the second group is not widened

  struct Case {
    // Asking for a parent group also brings in the members of its sub-group: P01 is only in sub
    // and P03 only in other_sub, yet both are listed under their parents. P00 is in top and in sub
    // and must appear once.
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"groupId=" + top, {"P00", "P01"}},
      {"groupId=" + sub, {"P00", "P01"}},
      {"groupId=" + other, {"P02", "P03"}},
      {"noUjian=P3", {"P30", "P31", "P32", "P33", "P34", "P35", "P36", "P37", "P38", "P39"}},
  };
  for (const auto& c : cases) {
    auto page = List(s, c.query);
    EXPECT_EQ(Numbers(page["data"]), c.want) << c.query;
    // The longest result has 10 rows and fits on one page, so total must equal the rows listed. A
    // participant counted once per membership would show up here as a total that is too high.
    EXPECT_EQ(page["total"], c.want.size()) << c.query;
  }
  // The pick list spells the parameter group_id, not groupId, and also includes the sub-group.
  auto pick = Data(s.Call("GET", "/api/v1/pesertas-select?group_id=" + top));
  EXPECT_EQ(Numbers(pick), (std::vector<std::string>{"P00", "P01"}));
  EXPECT_EQ(List(s, "jurusanId=" + jurusan)["total"], 10);

  // 40 rows at 35 a page make two pages: rows 1 to 35, then 36 to 40, which is 5 rows. The second
  // request leaves out perPage and gets the same split from the default.
  auto p1 = List(s, "page=1&perPage=35");
  EXPECT_EQ(p1["data"].size(), 35u);
  EXPECT_EQ(p1["last_page"], 2);
  EXPECT_EQ(p1["from"], 1);
  EXPECT_EQ(p1["to"], 35);
  auto p2 = List(s, "page=2");
  EXPECT_EQ(p2["data"].size(), 5u);
  EXPECT_EQ(p2["current_page"], 2);
  EXPECT_EQ(p2["from"], 36);
  EXPECT_EQ(p2["to"], 40);
  EXPECT_EQ(p2["total"], 40);
}

TEST(Peserta, WorkbookImport) {
  REQUIRE_DB();
  Site s;
  s.MasterData("ISL", "IPA");
  s.MasterData("KRI", "IPS");
  // The only participant before the imports. It gives the "stored number" case something to clash
  // with, and the count must stay at 1 after each refusal.
  s.Peserta("5000");
  const std::string target = "/api/v1/pesertas-master";

  // Refused files store nothing and name the wrong row's value.
  struct Refusal {
    const char* name;
    // The cells of a row are sesi, exam number, name, password, department code and religion code.
    // Several cases put a good row before the bad one, so storing rows while still checking would
    // raise the count.
    std::vector<std::vector<std::string>> rows;
    std::string message;
  } refusals[] = {
      {"stored number", {{"1", "0001", "A", "p", "IPA", "ISL"}, {"1", "5000", "B", "p", "IPA", "ISL"}},
       "No ujian [5000] sudah digunakan"},
      {"repeated number", {{"1", "0001", "A", "p", "IPA", "ISL"}, {"1", "0001", "B", "p", "IPS", "KRI"}},
       "No ujian [0001] ganda di dalam file"},
      {"religion first", {{"1", "0001", "A", "p", "XXX", "YYY"}}, "Agama kode [YYY] tidak ditemukan"},
      {"department", {{"1", "0001", "A", "p", "XXX", "ISL"}}, "Jurusan kode [XXX] tidak ditemukan"},
      {"short row", {{"1", "0001", "A", "p", "IPA"}}, "Invalid format template"},
      {"row the sheet skips", {{"1", "0001", "A", "p", "IPA", "ISL"}, {}, {"1", "0002", "A", "p", "IPA", "ISL"}},
       "Invalid format template"},
  };
  for (const auto& r : refusals) {
    ExpectFail(s.Upload(target, "master", Sheet(r.rows)), 500, r.message);
    EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas"), "1") << r.name;
  }
  // The wording for a wrong sheet name is not fixed here: the expected message is taken from a
  // second upload of the same file. The check is that it fails with 500 and gives the same message
  // twice.
  ExpectFail(s.Upload(target, "master", Sheet({{"1", "0001", "A", "p", "IPA", "ISL"}}, "Lain")), 500,
             Body(s.Upload(target, "master", Sheet({{"1", "0001", "A", "p", "IPA", "ISL"}}, "Lain")))["message"]);
  EXPECT_EQ(s.Upload(target, "other-field", Sheet({})).status, 400);

  // Only a header: nothing to do.
  Data(s.Upload(target, "master", Sheet({})));

  // Good rows: leading zeros kept, sesi from the text, the codes become ids.
  Data(s.Upload(target, "master",
              Sheet({{"2", "0123", "Ani", "pa", "IPA", "ISL"},
                     {"-3", "007", "Budi", "pb", "IPS", "KRI"},
                     {"dua", "0456", "Cici", "pc", "IPA", "KRI"}})));
  // Import is looser than create about sesi: "-3" is kept and "dua" becomes 0, a value create
  // refuses. Status 1 is not in the sheet and comes from the import. In SQL, joining text with
  // NULL gives NULL, which string_agg skips, so a missing value would drop its whole row from the
  // result.
  EXPECT_EQ(s.Sql("SELECT string_agg(no_ujian || ':' || sesi || ':' || nama || ':' || \"password\" || ':' || status, "
                  "',' ORDER BY no_ujian) FROM pesertas WHERE no_ujian <> '5000'"),
            "007:-3:Budi:pb:1,0123:2:Ani:pa:1,0456:0:Cici:pc:1");
  // The inner joins lose a row whose religion or department id matches nothing, so a count of 3
  // shows that the codes were turned into real ids.
  EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas p JOIN agamas a ON a.id = p.agama_id JOIN jurusans j ON "
                  "j.id = p.jurusan_id WHERE p.created_at IS NOT NULL AND p.ava IS NULL AND p.api_token IS NULL"),
            "3");
}

// Stored with at least seven values each, 10000 rows come to 70000 values. PostgreSQL takes at
// most 65535 parameters in one statement, so a single insert with a parameter for each value would
// fail here.
TEST(Peserta, WorkbookOfTenThousandPupils) {
  REQUIRE_DB();
  Site s;
  s.MasterData("ISL", "IPA");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 10000; ++i) rows.push_back({"1", "N" + std::to_string(100000 + i), "Nama", "pw", "IPA", "ISL"});
  // The good workbook must be built before the last row is spoiled on the next line, because the
  // same rows serve both uploads.
  auto bytes = Sheet(rows);
  rows.back()[4] = "NOPE";  // one bad row at the end: nothing is stored
  ExpectFail(s.Upload("/api/v1/pesertas-master", "master", Sheet(rows)), 500, "Jurusan kode [NOPE] tidak ditemukan");
  EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas"), "0");
  // The same numbers go in after the refused upload, so that one left nothing behind to clash
  // with.
  Data(s.Upload("/api/v1/pesertas-master", "master", bytes));
  EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas"), "10000");
}

TEST(Peserta, PhotoArchiveImport) {
  REQUIRE_DB();
  Site s;
  const std::string p1001 = s.Peserta("1001"), p1002 = s.Peserta("1002"), p1003 = s.Peserta("1003");
  const fs::path root = fs::path(s.server.StoragePath()) / "zub-output-photo";
  const std::string png = TinyImage(true), jpeg = TinyImage(false);

  // Refused archives write nothing at all.
  struct Refusal {
    const char* name;
    // An entry is a path, its content and optionally a Unix mode; 0120777 marks a symbolic link,
    // whose content is its target. Most cases start with a good picture, so writing entries before
    // all are checked would leave a file.
    std::vector<ZipEntry> entries;
    std::string message;
  } refusals[] = {
      {"climbs out", {{"1001.png", png}, {"../1002.png", png}}, "Invalid Path"},
      {"climbs out with \\", {{"1001.png", png}, {"a\\..\\..\\1002.png", png}}, "Invalid Path"},
      {"absolute", {{"/tmp/1002.png", png}}, "Invalid Path"},
      {"link", {{"1001.png", png}, {"1002.png", "/etc/passwd", 0120777}}, "Invalid Path"},
      {"entry past 10 MB", {{"1001.png", png}, {"big.png", std::string((10u << 20) + 1, '\0')}},
       "Invalid Size: big.png is larger than 10 MB"},
      {"placeholder", {}, ""},  // the archive past 500 MB, filled below
  };
  // Exactly 10 MB, which the limit for one entry still allows; "big.png" above is one byte longer.
  // 51 of these make 510 MB, so only the limit for the whole archive can refuse them.
  const std::string ten_mb(10u << 20, '\0');
  std::vector<ZipEntry> past_500_mb;
  for (int i = 0; i < 51; ++i) past_500_mb.push_back({"z" + std::to_string(i) + ".png", ten_mb});
  // Overwrites the last entry of the table, so the placeholder has to stay last.
  refusals[std::size(refusals) - 1] = {"archive past 500 MB", past_500_mb, "Invalid Size: the archive is larger than 500 MB"};
  for (const auto& r : refusals) {
    ExpectFail(s.Upload("/api/v1/pesertas-photos", "photos", Zip(r.entries)), 500, r.message);
    EXPECT_EQ(FilesUnder(s.server.StoragePath()), 0u) << r.name;
    EXPECT_EQ(s.Sql("SELECT count(*) FROM pesertas WHERE ava IS NOT NULL"), "0") << r.name;
  }
  // As the text for a broken archive is not fixed, the expected message comes from a second upload
  // of the same bytes.
  ExpectFail(s.Upload("/api/v1/pesertas-photos", "photos", "not a zip"), 500,
             Body(s.Upload("/api/v1/pesertas-photos", "photos", "not a zip"))["message"]);
  EXPECT_EQ(s.Upload("/api/v1/pesertas-photos", "master", Zip({})).status, 400);

  // An image, a nested folder, a text file (skipped), a repeated key (the later wins),
  // a picture declaring more pixels than the server takes (skipped, though
  // stored as sent), and an entry recorded with mode 0777 (written 0644).
  std::string huge = png;
  // In a PNG the width and height are two big-endian 4-byte numbers at offset 16, after the 8-byte
  // signature and the header chunk's length and type. 0x4000 is 16384. The length 8 must be given,
  // since the text starts with a zero byte and would otherwise end there.
  huge.replace(16, 8, std::string("\x00\x00\x40\x00\x00\x00\x40\x00", 8));  // 16384 x 16384
  Data(s.Upload("/api/v1/pesertas-photos", "photos",
              Zip({{"1001.png", png},
                   {"kelas-a/", "", 040777},
                   {"kelas-a/1002.jpg", jpeg, 0100777},
                   {"1003.txt", "just text"},
                   {"1003.png", "not really a png"},
                   {"kelas-c/1003.png", huge},
                   {"old/1001.png", png},
                   {"kelas-b/1001.jpg", jpeg},
                   {"9999.png", png}})));
  EXPECT_TRUE(fs::exists(root / "1001.png"));
  // No participant has this number, yet the picture is kept on disk.
  EXPECT_TRUE(fs::exists(root / "9999.png"));
  // None of the three entries for 1003 reaches the disk: one is text, one only has a picture's
  // extension, and one declares too many pixels. That is why this participant's photo column is
  // still NULL below.
  EXPECT_FALSE(fs::exists(root / "1003.txt"));
  EXPECT_FALSE(fs::exists(root / "1003.png"));
  EXPECT_FALSE(fs::exists(root / "kelas-c" / "1003.png"));
  struct stat st{};
  ASSERT_EQ(::stat((root / "kelas-a" / "1002.jpg").c_str(), &st), 0);
  // The mask removes the file type and leaves the permission bits. The archive recorded 0777 for
  // this file and for its folder, and neither is taken over.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((root / "kelas-a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The bytes equal those sent, so an archive photo is stored without being encoded again.
  EXPECT_EQ(qvtest::ReadFile((root / "kelas-a" / "1002.jpg").string()), jpeg);
  EXPECT_EQ(s.Sql("SELECT ava FROM pesertas WHERE id = '" + p1002 + "'"), "zub-output-photo/kelas-a/1002.jpg");
  // Three entries carry this number in different folders, and the last in the archive decides. The
  // folder is no part of the match but does belong to the stored path.
  EXPECT_EQ(s.Sql("SELECT ava FROM pesertas WHERE id = '" + p1001 + "'"), "zub-output-photo/kelas-b/1001.jpg");
  EXPECT_EQ(s.Sql("SELECT ava IS NULL FROM pesertas WHERE id = '" + p1003 + "'"), "t");
  for (const auto& e : fs::recursive_directory_iterator(root))  // no hidden leftovers
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// Blocking, an update to status 0, new passwords and deletion end a login at
// once, even while the login sits in the cache; a plain update refreshes it.
TEST(Peserta, ChangesEndCachedLoginsAtOnce) {
  REQUIRE_DB();
  std::string dbname = qvtest::CreateDatabase();
  auto pool = qvtest::OpenPool(dbname, "UTC");
  ASSERT_TRUE(pool.ok()) << pool.err.Text();
  container::Repository repo;
  repo.DbRepository = pool.value;
  // One cache object serves both services, which are built from the same repo. That is how a
  // change made through one can drop a login the other has cached.
  repo.CacheGeneralRepository = std::make_shared<component::ShardedCache>(std::chrono::hours(1));
  repo.PesertaRepository = repository::NewPesertaRepository(pool.value);
  repo.GroupRepository = repository::NewGroupRepository(pool.value);
  config::Config cfg;
  container::Helper help;
  help.StorageHelper = std::make_shared<helper::StorageHelper>(cfg);
  service::AuthPesertaService auth(repo, help);
  service::PesertaService pesertas(repo, help);
  auto ctx = domain::Context::Background();

  struct Case {
    const char* name;
    // A function and not a ready result, because each run of the loop makes its own participant
    // and passes in the new id.
    std::function<domain::Error(const std::string& id)> change;
    bool still_in;
    std::string name_after;
  } cases[] = {
      {"block", [&](const std::string& id) { return pesertas.InActivate(ctx, {id}, "curang"); }, false, ""},
      {"new password", [&](const std::string& id) { return pesertas.ReGeneratePassword(ctx, {id}); }, false, ""},
      {"delete", [&](const std::string& id) { return pesertas.Delete(ctx, {id}); }, false, ""},
      {"login reset", [&](const std::string& id) { return pesertas.ResetLogin(ctx, {id}); }, false, ""},
      {"update to status 0",
       [&](const std::string& id) {
         // The values go by position, in the same order as the fields in NewPeserta after the id.
         // The number is the one the row already has, so the update cannot fail on a taken number.
         dto::CreatePesertaReq r{id, 1, "N-" + id.substr(0, 8), "a", "j", "Baru", "pw", 0, "x", false, ""};
         return pesertas.Update(ctx, r);
       },
       false, ""},
      {"update, still active",
       [&](const std::string& id) {
         // Differs from the case above only in status 1 and an empty reason, so the status alone
         // decides whether the login ends. The password is the one already stored.
         dto::CreatePesertaReq r{id, 1, "N-" + id.substr(0, 8), "a", "j", "Baru", "pw", 1, "", false, ""};
         return pesertas.Update(ctx, r);
       },
       true, "Baru"},
  };
  for (const auto& c : cases) {
    std::string id = util::NewUUID(), token = id + "|" + util::GenerateRandomString(40);
    // The row holds the hash of the token, while ValidateToken is given the token itself. A new id
    // and token for each case keep the cases apart.
    qvtest::Sql(dbname, "INSERT INTO pesertas (id, no_ujian, nama, \"password\", status, api_token) VALUES ('" + id +
                            "', 'N-" + id.substr(0, 8) + "', 'Lama', 'pw', 1, '" + util::GetHash(token) + "')");
    // Has to succeed before the change. If the login were never valid, the empty id expected
    // afterwards would prove nothing.
    ASSERT_EQ(auth.ValidateToken(ctx, token).id, id) << c.name;  // now cached
    // An Error counts as true when something failed, so this asserts that the change went through.
    ASSERT_FALSE(c.change(id)) << c.name;
    auto after = auth.ValidateToken(ctx, token);
    EXPECT_EQ(after.id.empty(), !c.still_in) << c.name;
    if (c.still_in) {
      // The row was inserted as "Lama", so an old cache entry would still give that name; "Baru"
      // shows the entry was renewed or dropped and read again.
      EXPECT_EQ(after.name, c.name_after) << c.name;
    }
  }
}

}  // namespace integration_peserta
