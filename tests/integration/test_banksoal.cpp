/*
 * Exercises the question-bank routes over HTTP against a running server and checks each outcome
 * twice, in the response and in the database. Helpers write banks, questions and options straight
 * into the tables, while form builders produce request bodies, so a test can start from rows the
 * API would not create by itself. Each test starts its own server and administrators, then walks
 * through steps that build on the rows left by earlier ones, so the order of statements within a
 * test matters. Together they cover the life of a bank, listing and ownership, locking, copying
 * with its chain of sources, and the change log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"

namespace integration_banksoal {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Digits and hyphens only, so the refused id in the first test differs from this one in nothing
// but its last character, an upper-case A. Banks written by InsertBank carry this id whether or
// not a matpels row exists for it.
const std::string kMatpel = "11111111-2222-4333-8444-555555555555";
// The same text answers a missing bank and a bank in the wrong lock state, such as unlocking one
// that is open, so a test that expects it must also check the row to tell the two apart.
const std::string kNotFound = "Data yang diminta tidak ditemukan";

using qvtest::Body;

// Results come back as text, which is why counts are compared with strings such as "3" and
// booleans with t or f. Statements are built by concatenation without escaping, so a value holding
// a single quote would break them.
std::string Q(const std::string& db, const std::string& sql) { return qvtest::Sql(db, sql); }

// A bank row written directly, for lists and copies.
void InsertBank(const qvtest::Server& s, const std::string& id, const std::string& code, const std::string& author,
                const std::string& extra_cols = "", const std::string& extra_vals = "") {
  // The two extra arguments are pasted in verbatim, so each must begin with a comma and they must
  // name and supply the same number of columns. String values need their own quotes: ",
  // competence_id" goes with ", 'comp-a'".
  Q(s.Database(), "INSERT INTO banksoals (id, kode_banksoal, author, matpel_id, created_at" + extra_cols +
                      ") VALUES ('" + id + "','" + code + "','" + author + "','" + kMatpel + "', now()" + extra_vals +
                      ")");
}

// A question with `options` options, created `age` seconds ago.
void InsertSoal(const qvtest::Server& s, const std::string& id, const std::string& bank, int tipe, int options,
                int age = 0, const std::string& item = "NULL") {
  // The item is pasted in unquoted so that the default becomes SQL NULL; a real id has to arrive
  // with its quotes, as 'item-0' does. A larger age means an earlier created_at. The image link
  // holds the base URL placeholder that the preview test expects to see expanded.
  Q(s.Database(), "INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, competence_item_id, created_at) VALUES ('" +
                      id + "','" + bank + "'," + std::to_string(tipe) + ",'<p>Q " + id +
                      " <img src=\"{{.BaseURL}}/wormhole/x.png\"></p>'," + item + ", now() - interval '" +
                      std::to_string(age) + " seconds')");
  // The first option is the correct one and the labels run from A, so four options give A to D
  // with A correct. Each option is stamped i milliseconds ahead, which keeps creation order equal
  // to label order. Option ids extend the question id, as in q0-o0, and the duplicate test relies
  // on that shared prefix.
  for (int i = 0; i < options; ++i)
    Q(s.Database(), "INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, label_mark, created_at) VALUES ('" +
                        id + "-o" + std::to_string(i) + "','" + id + "','opt " + std::to_string(i) + "'," +
                        (i == 0 ? "true" : "false") + ",'" + std::string(1, static_cast<char>('A' + i)) +
                        "', now() + interval '" + std::to_string(i) + " milliseconds')");
}

// The sum is not checked here, because several cases need shares that do not reach 100.
std::string Persen(int a, int b, int c) {
  return R"({"pilihan_ganda":)" + std::to_string(a) + R"(,"esay":)" + std::to_string(b) + R"(,"listening":)" +
         std::to_string(c) + "}";
}

// The shares go in as raw JSON, so they must already be an object as Persen returns it; the other
// texts are put between quotes without escaping. An empty competence is sent as an empty string,
// not left out. The counts 5 and 2 are fixed and come back later as code01_max and code02_max.
std::string Form(const std::string& code, const std::string& matpel, int seq, const std::string& persen,
                 const std::string& competence = "") {
  return R"({"kode_banksoal":")" + code + R"(","matpel_id":")" + matpel + R"(","competence_id":")" + competence +
         R"(","sequence_type":)" + std::to_string(seq) + R"(,"jumlah":{"pilihan_ganda":5,"esay":2},"persen":)" +
         persen + "}";
}

}  // namespace

TEST(Banksoal, LifeFromCreateToDelete) {
  REQUIRE_DB();
  qvtest::Server s;
  auto admin = qvtest::CreateAdmin(s.Database());
  const auto& db = s.Database();
  Q(db, "INSERT INTO matpels (id, kode_mapel, nama) VALUES ('" + kMatpel + "','MTK','Matematika')");

  // An empty envelope code means that only the HTTP status is checked. What detail means depends
  // on the status: for 412 it is a key that must exist under data, for 500 it is the exact
  // message.
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string code;     // envelope code
    std::string detail;   // a field-message key (412) or the message (500)
  } cases[] = {
      {"shares of 100", Form("MTK-01", kMatpel, 0, Persen(40, 30, 30)), 200, "00", ""},
      {"negative shares adding to 100", Form("MTK-02", kMatpel, 1, Persen(150, -60, 10)), 200, "00", ""},
      {"blueprint skips the share rule", Form("MTK-03", kMatpel, 0, Persen(1, 2, 3), "comp-x"), 200, "00", ""},
      {"shares of 99", Form("BAD", kMatpel, 0, Persen(40, 30, 29)), 500, "01",
       "persentase harus 100, mohon untuk memastikan itu. terimakasih"},
      {"no code", Form("", kMatpel, 0, Persen(100, 0, 0)), 412, "12", "kode_banksoal"},
      {"upper-case subject id", Form("X", "11111111-2222-4333-8444-55555555555A", 0, Persen(100, 0, 0)), 412, "12",
       "matpel_id"},
      {"sequence type 2", Form("X", kMatpel, 2, Persen(100, 0, 0)), 412, "12", "sequence_type"},
      {"not json", "{", 400, "", ""},
  };
  // The shares count as a plain sum: 150 - 60 + 10 = 100 passes despite the negative part, while
  // 40 + 30 + 29 = 99 is refused. With a competence id the sum is not looked at, so 1 + 2 + 3 = 6
  // is accepted.
  for (const auto& c : cases) {
    auto r = s.Request("POST", "/api/v1/banksoals", c.body, admin.Auth());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.code.empty()) continue;
    auto j = Body(r);
    EXPECT_EQ(j["code"], c.code) << c.name;
    if (c.status == 412) {
      EXPECT_TRUE(j["data"].contains(c.detail)) << c.name << ": " << r.body;
    }
    if (c.status == 500) {
      EXPECT_EQ(j["message"], c.detail) << c.name;
    }
  }
  // Three cases expect 200, so three rows also prove that the refused forms left nothing behind.
  EXPECT_EQ(Q(db, "SELECT count(*) FROM banksoals"), "3");
  // Every new bank has exactly one media folder row of its own.
  EXPECT_EQ(Q(db, "SELECT count(*) FROM banksoals b JOIN medias m ON m.parent_id = b.id AND m.is_directory "
                  "AND m.name LIKE 'directory-media-%'"),
            "3");

  std::string id = Q(db, "SELECT id FROM banksoals WHERE kode_banksoal = 'MTK-01'");
  // concat_ws skips NULL arguments, which would shift the later fields, so the nullable columns
  // are tested with IS NULL instead of being printed. The result reads: author, not locked, never
  // updated, no competence (the form's empty string became NULL), then the counts 5 and 2 from the
  // form.
  EXPECT_EQ(Q(db, "SELECT concat_ws('|', author, is_locked, updated_at IS NULL, competence_id IS NULL, code01_max, "
                  "code02_max) FROM banksoals WHERE id = '" + id + "'"),
            admin.id + "|f|t|t|5|2");

  auto show = Body(s.Get("/api/v1/banksoals/" + id, admin.Auth()));
  EXPECT_EQ(show["data"]["kode_banksoal"], "MTK-01");
  EXPECT_EQ(show["data"]["matpel_name"], "Matematika");
  EXPECT_EQ(show["data"]["supports"], Json::array());

  // Supporting material: stored files keep their path below the storage folder.
  std::string asset = "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/directory-media-x/a.pdf";
  for (const auto& [code, type] : std::vector<std::pair<std::string, std::string>>{
           {"R1", "LT_DIRECT"}, {"R2", "OTHER"}, {"R1", "SP_REFERENCE"}}) {
    // The same full URL is posted under three types. LT_DIRECT and SP_REFERENCE store it without
    // the server address and the /wormhole/ part, OTHER keeps it as sent. The code R1 is used
    // twice on purpose, for the delete below.
    auto r = s.Request("POST", "/api/v1/banksoals/" + id + "/supports",
                       Json{{"code", code}, {"type", type}, {"name", "n"}, {"value", asset}}.dump(), admin.Auth());
    EXPECT_EQ(r.status, 200) << r.body;
  }
  auto supports = Body(s.Get("/api/v1/banksoals/" + id, admin.Auth()))["data"]["supports"];
  ASSERT_EQ(supports.size(), 3u);
  EXPECT_EQ(supports[0]["value"], "directory-media-x/a.pdf");
  EXPECT_EQ(supports[1]["value"], asset);
  EXPECT_EQ(supports[2]["value"], "directory-media-x/a.pdf");
  // Supports are removed by code, not by position, so one call takes both R1 entries and leaves R2
  // out of the three.
  EXPECT_EQ(s.Request("DELETE", "/api/v1/banksoals/" + id + "/supports/R1", "", admin.Auth()).status, 200);
  supports = Body(s.Get("/api/v1/banksoals/" + id, admin.Auth()))["data"]["supports"];
  ASSERT_EQ(supports.size(), 1u);
  EXPECT_EQ(supports[0]["code"], "R2");
  EXPECT_EQ(s.Request("DELETE", "/api/v1/banksoals/" + id + "/supports/R2", "", admin.Auth()).status, 200);
  EXPECT_EQ(Q(db, "SELECT supports FROM banksoals WHERE id = '" + id + "'"), "null");

  // Changing the form keeps the author, the lock and the supports; no share check.
  Q(db, "UPDATE banksoals SET author = 'someone', supports = '[{\"code\":\"K\",\"type\":\"T\",\"name\":\"n\","
        "\"value\":\"v\"}]' WHERE id = '" + id + "'");
  // The author was set to someone other than the caller, so a form that overwrote it with the
  // caller's id would show. The shares 1 + 1 + 1 = 3 would be refused on create but pass here.
  auto upd = s.Request("PUT", "/api/v1/banksoals/" + id, Form("MTK-01b", kMatpel, 1, Persen(1, 1, 1)), admin.Auth());
  EXPECT_EQ(upd.status, 200) << upd.body;
  EXPECT_EQ(Q(db, "SELECT concat_ws('|', kode_banksoal, sequence_type, author, updated_at IS NOT NULL, "
                  "supports LIKE '%\"K\"%') FROM banksoals WHERE id = '" + id + "'"),
            "MTK-01b|1|someone|t|t");
  EXPECT_EQ(Body(s.Request("PUT", "/api/v1/banksoals/nope", Form("X", kMatpel, 0, Persen(100, 0, 0)), admin.Auth()))
                ["message"],
            kNotFound);

  // Preview: questions in the bank's order with their options and expanded links.
  EXPECT_EQ(Body(s.Get("/api/v1/banksoals/" + id + "/preview", admin.Auth()))["message"],
            "banksoal tidak memiliki soal, silakan input soal terlebih dahulu");
  // The update above left the sequence type at 1, so it is set back to 0 before the order is
  // checked. With 0 the multiple-choice question (type 1) comes before the essay (type 2),
  // although the essay is 20 seconds older: the type decides, not the age.
  Q(db, "UPDATE banksoals SET sequence_type = 0 WHERE id = '" + id + "'");
  InsertSoal(s, "q-essay", id, 2, 0, 30);
  InsertSoal(s, "q-mc", id, 1, 4, 10);
  auto preview = Body(s.Get("/api/v1/banksoals/" + id + "/preview", admin.Auth()));
  ASSERT_EQ(preview["code"], "00") << preview.dump();
  ASSERT_EQ(preview["data"]["soal"].size(), 2u);
  EXPECT_EQ(preview["data"]["soal"][0]["id"], "q-mc");
  EXPECT_EQ(preview["data"]["soal"][0]["jawabans"].size(), 4u);
  EXPECT_EQ(preview["data"]["soal"][0]["jawabans"][0]["label_mark"], "A");
  EXPECT_NE(preview["data"]["soal"][0]["pertanyaan"].get<std::string>().find(
                "http://127.0.0.1:" + std::to_string(s.Port()) + "/wormhole/x.png"),
            std::string::npos);
  EXPECT_TRUE(std::regex_match(preview["data"]["soal"][0]["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(preview["data"]["banksoal"]["matpel_name"], "Matematika");
  EXPECT_EQ(preview["data"]["banksoal"]["jumlah_soal"]["pilihan_ganda"], 5);
  // The row still holds the support with code K at this point, yet the preview gives null. The
  // detail route is the one that lists supports.
  EXPECT_TRUE(preview["data"]["banksoal"]["supports"].is_null());

  EXPECT_EQ(s.Request("DELETE", "/api/v1/banksoals/" + id, "", admin.Auth()).status, 200);
  EXPECT_EQ(Q(db, "SELECT count(*) FROM banksoals WHERE id = '" + id + "'"), "0");
  auto again = s.Request("DELETE", "/api/v1/banksoals/" + id, "", admin.Auth());
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(Body(again)["message"], kNotFound);
  EXPECT_EQ(Body(s.Get("/api/v1/banksoals/" + id, admin.Auth()))["message"], kNotFound);
  // For a deleted bank the preview answers with the no-questions message and not with the
  // not-found one, so a client cannot tell a missing bank from an empty one by this route.
  EXPECT_EQ(Body(s.Get("/api/v1/banksoals/" + id + "/preview", admin.Auth()))["message"],
            "banksoal tidak memiliki soal, silakan input soal terlebih dahulu");
}

TEST(Banksoal, ListCountsVisibilityAndTransfer) {
  REQUIRE_DB();
  qvtest::Server s;
  const auto& db = s.Database();
  auto evil = qvtest::CreateAdmin(db);
  auto eval = qvtest::CreateAdmin(db, "EVAL");
  // The EVAL role receives its menu codes through the API, granted by the EVIL administrator. The
  // test stops here on failure, because the expectations for the second administrator below would
  // then mean nothing.
  ASSERT_EQ(s.Request("POST", "/api/v1/role-menus",
                      R"({"code":"EVAL","menus":["0010A","0010B","0010C"]})", evil.Auth())
                .status,
            200);

  // No banks at all: the select list is null, the page an empty array.
  EXPECT_TRUE(Body(s.Get("/api/v1/banksoals-select", eval.Auth()))["data"].is_null());
  EXPECT_EQ(Body(s.Get("/api/v1/banksoals", eval.Auth()))["data"]["data"], Json::array());

  Q(db, "INSERT INTO matpels (id, kode_mapel, nama) VALUES ('" + kMatpel + "','MTK','Matematika')");
  // The first bank has shares and supports, the second has neither, so the list can be checked
  // both for stored values and for what it fills in when they are absent. With the three banks of
  // the other administrator the total is 5.
  InsertBank(s, "bank-evil-1", "EV-ONE", evil.id, ", persen, supports",
             ", '{\"pilihan_ganda\":60,\"pilihan_ganda_citra\":40}', '[{\"code\":\"c\",\"type\":\"t\",\"name\":\"n\","
             "\"value\":\"v\"}]'");
  InsertBank(s, "bank-evil-2", "EV-TWO", evil.id);
  for (int i = 0; i < 3; ++i) InsertBank(s, "bank-eval-" + std::to_string(i), "VA-" + std::to_string(i), eval.id);
  InsertSoal(s, "s1", "bank-evil-1", 1, 0);
  InsertSoal(s, "s2", "bank-evil-1", 1, 0);
  InsertSoal(s, "s3", "bank-evil-1", 15, 0);
  InsertSoal(s, "s4", "bank-evil-1", 2, 0);

  // Returns the page object, not the rows: the totals and page numbers sit directly in it, and the
  // rows one level deeper under its own data key.
  auto list = [&](const qvtest::Admin& who, const std::string& query) {
    auto r = s.Get("/api/v1/banksoals" + query, who.Auth());
    EXPECT_EQ(r.status, 200) << r.body;
    return Body(r)["data"];
  };
  struct Case {
    const char* name;
    const qvtest::Admin* who;
    std::string query;
    std::size_t total;
  } cases[] = {
      {"EVIL sees every bank", &evil, "", 5},
      {"EVIL filters by author", &evil, "?authorId=" + eval.id, 3},
      {"others see their own", &eval, "", 3},
      {"others can't ask for somebody else's", &eval, "?authorId=" + evil.id, 3},
      {"code is any part, case-sensitive", &evil, "?code=EV-", 2},
      {"code case differs", &evil, "?code=ev-", 0},
      {"subject matches exactly", &evil, "?matpelId=" + kMatpel, 5},
      {"subject mismatch", &evil, "?matpelId=x", 0},
  };
  // For an administrator who is not EVIL the author filter is replaced by their own id and causes
  // no error: asking for the other's banks still gives their own 3, not 2 and not 0.
  for (const auto& c : cases) EXPECT_EQ(list(*c.who, c.query)["total"], c.total) << c.name;

  // Five banks at two per page make three pages, and the last holds one row. Its from is (3 - 1) *
  // 2 + 1 = 5, while to is 1, matching the number of rows on the page and not the position of the
  // last one.
  auto page = list(evil, "?perPage=2&page=3");
  EXPECT_EQ(page["from"], 5);
  EXPECT_EQ(page["to"], 1);
  EXPECT_EQ(page["last_page"], 3);
  EXPECT_EQ(page["current_page"], 3);

  const Json all = list(evil, "")["data"];
  // Starts as JSON null, so the assertion after the loop catches a bank missing from the list.
  // Rows are looked up by id because this test does not fix their order.
  Json one;
  for (const auto& b : all)
    if (b["id"] == "bank-evil-1") one = b;
  ASSERT_FALSE(one.is_null());
  // The counts are grouped by question type: the two of type 1 fall under pilihan_ganda, the one
  // of type 15 under pilihan_ganda_citra and the one of type 2 under esay.
  EXPECT_EQ(one["inputted"]["pilihan_ganda"], 2);
  EXPECT_EQ(one["inputted"]["pilihan_ganda_citra"], 1);
  EXPECT_EQ(one["inputted"]["esay"], 1);
  EXPECT_EQ(one["persen"]["pilihan_ganda"], 60);
  EXPECT_EQ(one["matpel_name"], "Matematika");
  EXPECT_EQ(one["author_name"], "Admin EVIL");
  EXPECT_EQ(one["supports"].size(), 1u);
  Json two;
  for (const auto& b : all)
    if (b["id"] == "bank-evil-2") two = b;
  // A bank stored without shares or supports is listed with zeros and an empty array, so clients
  // need no null check for either.
  EXPECT_EQ(two["persen"]["esay"], 0);
  EXPECT_EQ(two["inputted"]["pilihan_ganda"], 0);
  EXPECT_EQ(two["supports"], Json::array());

  // The select list has no role filter.
  EXPECT_EQ(Body(s.Get("/api/v1/banksoals-select", eval.Auth()))["data"].size(), 5u);

  // Transfer: others only their own banks; the new owner lists it.
  auto transfer = [&](const qvtest::Admin& who, const std::string& bank, const std::string& target) {
    return s.Request("POST", "/api/v1/banksoals-transfer", Json{{"id", bank}, {"target", target}}.dump(), who.Auth());
  };
  auto refused = transfer(eval, "bank-evil-1", eval.id);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(Body(refused)["message"], "Anda tidak diperbolehkan untuk melakukan aksi ini");
  EXPECT_EQ(Body(transfer(evil, "missing", eval.id))["message"], kNotFound);
  // The totals follow the owner: the second administrator goes from 3 to 2 by giving a bank away,
  // and back to 3 on receiving one from the EVIL administrator.
  EXPECT_EQ(transfer(eval, "bank-eval-0", evil.id).status, 200);
  EXPECT_EQ(list(eval, "")["total"], 2);
  EXPECT_EQ(transfer(evil, "bank-evil-2", eval.id).status, 200);
  EXPECT_EQ(list(eval, "")["total"], 3);
  // An empty target is accepted and leaves the bank with an empty author. It then drops out of the
  // second administrator's list, down to 2, while the EVIL administrator still counts 5.
  EXPECT_EQ(transfer(evil, "bank-evil-2", "").status, 200);
  EXPECT_EQ(Q(db, "SELECT author FROM banksoals WHERE id = 'bank-evil-2'"), "");
  EXPECT_EQ(list(eval, "")["total"], 2);
  EXPECT_EQ(list(evil, "")["total"], 5);
}

TEST(Banksoal, LockAndUnlockWithASecret) {
  REQUIRE_DB();
  qvtest::Server s;
  const auto& db = s.Database();
  auto admin = qvtest::CreateAdmin(db);
  InsertBank(s, "bank-1", "B1", admin.id);
  const std::string secret = "kunci-rahasia-42";
  auto post = [&](const std::string& action, const std::string& body) {
    return s.Request("POST", "/api/v1/banksoals/bank-1/" + action, body, admin.Auth());
  };
  // An open bank gives two fields, f|t, and a locked one three, because concat_ws leaves out
  // lock_by while it is NULL. The expected state f|t therefore also proves that unlocking cleared
  // both the holder and the hash.
  auto state = [&] {
    return Q(db, "SELECT concat_ws('|', is_locked, lock_by, key_lock IS NULL) FROM banksoals WHERE id = 'bank-1'");
  };

  // The steps share one bank and run in sequence, each starting from the state the one before it
  // left, so they cannot be reordered or dropped singly.
  struct Step {
    const char* name;
    std::string action, body;
    int status;
    std::string message;  // "" for success
    std::string state_after;
  } steps[] = {
      {"no secret", "locked", "{}", 412, "", "f|t"},
      {"unlock an open bank", "unlocked", Json{{"secret", secret}}.dump(), 500, kNotFound, "f|t"},
      {"lock", "locked", Json{{"secret", secret}}.dump(), 200, "", "t|" + admin.id + "|f"},
      {"lock a locked bank", "locked", Json{{"secret", secret}}.dump(), 500, kNotFound, "t|" + admin.id + "|f"},
      {"wrong secret", "unlocked", R"({"secret":"salah"})", 500, "password salah, banksoal gagal dibuka",
       "t|" + admin.id + "|f"},
      {"right secret", "unlocked", Json{{"secret", secret}}.dump(), 200, "", "f|t"},
      {"secret too long for bcrypt", "locked", Json{{"secret", std::string(80, 'x')}}.dump(), 500, "", "f|t"},
  };
  for (const auto& st : steps) {
    auto r = post(st.action, st.body);
    EXPECT_EQ(r.status, st.status) << st.name << ": " << r.body;
    // An empty message only means that the text is not compared. Besides the successes, the
    // missing secret (412) and the overlong one (500) use it and are judged by status and state.
    if (!st.message.empty()) {
      EXPECT_EQ(Body(r)["message"], st.message) << st.name;
    }
    EXPECT_EQ(state(), st.state_after) << st.name;
    // Checked right after this step because key_lock is filled only while the bank is locked. The
    // stored value must start with $2, the mark of a bcrypt hash, and must not contain the secret
    // itself.
    if (std::string(st.name) == "lock") {
      std::string hash = Q(db, "SELECT key_lock FROM banksoals WHERE id = 'bank-1'");
      EXPECT_EQ(hash.rfind("$2", 0), 0u) << hash;
      EXPECT_EQ(hash.find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(post("locked", "nope").status, 400);
  EXPECT_EQ(Body(s.Request("POST", "/api/v1/banksoals/missing/locked", Json{{"secret", "x"}}.dump(), admin.Auth()))
                ["message"],
            kNotFound);
  // The secret never reaches the log.
  EXPECT_EQ(s.Stderr().find(secret), std::string::npos);
}

TEST(Banksoal, DuplicateAndPasteKeepQuestionsOptionsAndChain) {
  REQUIRE_DB();
  qvtest::Server s;
  const auto& db = s.Database();
  auto admin = qvtest::CreateAdmin(db);
  auto other = qvtest::CreateAdmin(db);
  // The source belongs to another administrator and is locked, so the copy shows whether owner and
  // lock come from the source or from the caller. The hash is a dummy, which is enough because it
  // is only compared as text.
  InsertBank(s, "src", "MTK-01", other.id, ", competence_id, is_locked, key_lock, lock_by, sequence_type",
             ", 'comp-a', true, '$2a$10$hash', 'locker', 0");
  // Ages of 30, 29 and 28 seconds give the questions distinct creation times with q0 the oldest,
  // so sorting by created_at is unambiguous when source and copy are compared.
  for (int i = 0; i < 3; ++i) InsertSoal(s, "q" + std::to_string(i), "src", 1, 4, 30 - i, "'item-" + std::to_string(i) + "'");

  auto dup = [&](const std::string& id) {
    return s.Request("POST", "/api/v1/banksoals/" + id + "/duplicate", "", admin.Auth());
  };
  ASSERT_EQ(dup("src").status, 200);
  // Only the source and its copy exist at this point, so excluding the source finds exactly one
  // row. The second copy below has to exclude both ids for the same reason.
  std::string copy = Q(db, "SELECT id FROM banksoals WHERE id <> 'src'");
  std::string code = Q(db, "SELECT kode_banksoal FROM banksoals WHERE id = '" + copy + "'");
  EXPECT_TRUE(std::regex_match(code, std::regex(R"(MTK-01-[0-9A-Z\-]{4})"))) << code;
  // Owner, lock and secret come along; the copy is stamped now.
  EXPECT_EQ(Q(db, "SELECT concat_ws('|', author, competence_id, is_locked, key_lock, lock_by, updated_at IS NOT NULL) "
                  "FROM banksoals WHERE id = '" + copy + "'"),
            other.id + "|comp-a|t|$2a$10$hash|locker|t");
  // Source questions and their options have ids starting with q, so the NOT LIKE test counts only
  // rows that were given new ids. Three questions with four options each make the 12 options
  // expected next.
  EXPECT_EQ(Q(db, "SELECT count(*) FROM soals WHERE banksoal_id = '" + copy + "' AND id NOT LIKE 'q%'"), "3");
  EXPECT_EQ(Q(db, "SELECT count(*) FROM jawaban_soals j JOIN soals s ON s.id = j.soal_id WHERE s.banksoal_id = '" +
                      copy + "' AND j.id NOT LIKE 'q%'"),
            "12");
  // Texts, items and creation times are the source's, so the order stays.
  EXPECT_EQ(Q(db, "SELECT string_agg(competence_item_id || ':' || pertanyaan, ',' ORDER BY created_at) FROM soals "
                  "WHERE banksoal_id = '" + copy + "'"),
            Q(db, "SELECT string_agg(competence_item_id || ':' || pertanyaan, ',' ORDER BY created_at) FROM soals "
                  "WHERE banksoal_id = 'src'"));
  // Options are sorted by text and flag and not by id, since ids differ in the copy. The texts opt
  // 0 to opt 3 repeat in each question, but rows with equal text also have equal flags, so ties
  // cannot change the result.
  EXPECT_EQ(Q(db, "SELECT string_agg(text_jawaban || correct, ',' ORDER BY text_jawaban, correct) FROM jawaban_soals "
                  "j JOIN soals s ON s.id = j.soal_id WHERE s.banksoal_id = '" + copy + "'"),
            Q(db, "SELECT string_agg(text_jawaban || correct, ',' ORDER BY text_jawaban, correct) FROM jawaban_soals "
                  "WHERE soal_id LIKE 'q%'"));
  EXPECT_EQ(Q(db, "SELECT count(*) FROM medias WHERE parent_id = '" + copy + "' AND is_directory"), "1");
  EXPECT_EQ(Q(db, "SELECT \"chain\" FROM banksoal_chains WHERE banksoal_id = '" + copy + "'"), "src");

  // A copy of the copy names the copy first, then where it came from.
  ASSERT_EQ(dup(copy).status, 200);
  std::string copy2 = Q(db, "SELECT id FROM banksoals WHERE id NOT IN ('src','" + copy + "')");
  EXPECT_EQ(Q(db, "SELECT \"chain\" FROM banksoal_chains WHERE banksoal_id = '" + copy2 + "'"), copy + ",src");
  EXPECT_EQ(Body(dup("missing"))["message"], kNotFound);

  // Paste: chosen questions with their options into another bank.
  InsertBank(s, "other-bp", "T1", admin.id, ", competence_id", ", 'comp-b'");
  // The two targets differ in their blueprint: this one shares comp-a with the source, the other
  // has comp-b. Pasted questions keep their competence item only where the blueprints match, and
  // lose it otherwise.
  InsertBank(s, "same-bp", "T2", admin.id, ", competence_id", ", 'comp-a'");
  InsertBank(s, "r", "R", admin.id);
  InsertSoal(s, "rq", "r", 2, 1);
  auto paste = [&](const std::string& from, const std::string& target, const std::vector<std::string>& soals) {
    return s.Request("POST", "/api/v1/banksoals-paste", Json{{"id", from}, {"target", target}, {"soals", soals}}.dump(),
                     admin.Auth());
  };
  // Rows are joined with a semicolon while entries within one chain use a comma. A paste that
  // added a second row instead of extending the first would therefore give src;src or src;r and
  // fail.
  auto chain = [&](const std::string& bank) {
    return Q(db, "SELECT string_agg(\"chain\", ';') FROM banksoal_chains WHERE banksoal_id = '" + bank + "'");
  };
  ASSERT_EQ(paste("src", "other-bp", {"q0", "q1"}).status, 200);
  EXPECT_EQ(Q(db, "SELECT count(*) FROM soals WHERE banksoal_id = 'other-bp' AND competence_item_id IS NULL "
                  "AND created_at > now() - interval '1 minute'"),
            "2");
  EXPECT_EQ(Q(db, "SELECT count(*) FROM jawaban_soals j JOIN soals s ON s.id = j.soal_id "
                  "WHERE s.banksoal_id = 'other-bp'"),
            "8");
  EXPECT_EQ(chain("other-bp"), "src");
  // Pasting again from a source that the chain already names does not add it a second time.
  ASSERT_EQ(paste("src", "other-bp", {"q2"}).status, 200);
  EXPECT_EQ(chain("other-bp"), "src");
  // A new source goes to the end, giving src,r, whereas duplicating puts the nearest source in
  // front.
  ASSERT_EQ(paste("r", "other-bp", {"rq"}).status, 200);
  EXPECT_EQ(chain("other-bp"), "src,r");
  // Two questions from the first paste, one from the second and one from the third.
  EXPECT_EQ(Q(db, "SELECT count(*) FROM soals WHERE banksoal_id = 'other-bp'"), "4");

  ASSERT_EQ(paste("src", "same-bp", {"q0"}).status, 200);
  EXPECT_EQ(Q(db, "SELECT competence_item_id FROM soals WHERE banksoal_id = 'same-bp'"), "item-0");
  // Ids of no question copy nothing and still record the source.
  ASSERT_EQ(paste("r", "same-bp", {"nope"}).status, 200);
  EXPECT_EQ(Q(db, "SELECT count(*) FROM soals WHERE banksoal_id = 'same-bp'"), "1");
  EXPECT_EQ(chain("same-bp"), "src,r");
  // A chain row with an empty text takes the source as its first entry.
  InsertBank(s, "blank-chain", "BC", admin.id);
  Q(db, "INSERT INTO banksoal_chains (id, banksoal_id, \"chain\") VALUES ('01HZZZZZZZZZZZZZZZZZZZZZZZ', 'blank-chain', '')");
  // The question list is empty, so nothing but the chain can change. The result must be src
  // without a leading comma.
  ASSERT_EQ(paste("src", "blank-chain", {}).status, 200);
  EXPECT_EQ(chain("blank-chain"), "src");
  // Every transaction ends with its release line.
  EXPECT_NE(s.Stderr().find("TRX RELEASED"), std::string::npos);
  EXPECT_EQ(Body(paste("src", "missing", {"q0"}))["message"], kNotFound);
  EXPECT_EQ(Body(paste("missing", "same-bp", {"q0"}))["message"], kNotFound);
  EXPECT_EQ(s.Request("POST", "/api/v1/banksoals-paste", "{", admin.Auth()).status, 400);
}

TEST(Banksoal, ChangeLogOnlyForAnsweredBanks) {
  REQUIRE_DB();
  qvtest::Server s;
  const auto& db = s.Database();
  auto admin = qvtest::CreateAdmin(db);
  Q(db, "INSERT INTO matpels (id, kode_mapel, nama) VALUES ('" + kMatpel + "','MTK','Matematika')");
  InsertBank(s, "fresh", "FRESH", admin.id);
  InsertBank(s, "used", "USED-OLD", admin.id);
  auto form = Form("NEW", kMatpel, 0, Persen(100, 0, 0));

  ASSERT_EQ(s.Request("PUT", "/api/v1/banksoals/fresh", form, admin.Auth()).status, 200);
  ASSERT_EQ(s.Request("DELETE", "/api/v1/banksoals/fresh", "", admin.Auth()).status, 200);
  EXPECT_TRUE(qvtest::ReadChangeLog(s, 0).empty());

  // One answer row naming the bank is enough to make it count as answered. Its question id matches
  // no question, so the test depends on the bank id alone.
  Q(db, "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id) "
        "VALUES ('jp1', 'used', 'any', 'p1', 'j1')");
  ASSERT_EQ(s.Request("PUT", "/api/v1/banksoals/used", form, admin.Auth()).status, 200);
  auto log = qvtest::ReadChangeLog(s, 1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header["Id"], "UPDATE_QUESTION_BANK");
  // The entry holds the bank as it was before the change: the old code is logged although the
  // update has already written NEW. The delete further down logs NEW for the same reason, that
  // being the last stored state.
  EXPECT_EQ(log[0].entity["KodeBanksoal"], "USED-OLD");
  EXPECT_EQ(log[0].header["Cor"].get<std::string>().size(), 26u);

  ASSERT_EQ(s.Request("DELETE", "/api/v1/banksoals/used", "", admin.Auth()).status, 200);
  log = qvtest::ReadChangeLog(s, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header["Id"], "DELETE_QUESTION_BANK");
  EXPECT_EQ(log[1].entity["KodeBanksoal"], "NEW");
  // Each request gets its own Cor value, so the update and the delete of the same bank can be told
  // apart in the log.
  EXPECT_NE(log[0].header["Cor"], log[1].header["Cor"]);
}

}  // namespace integration_banksoal
