// The administrators' view of pupils' exams over HTTP against the real
// binary: the list of a schedule's sessions, forced finish and reset.
#include <gtest/gtest.h>

#include "support/pupils.hpp"

namespace integration_siswa_ujian_admin {

using qvtest::Server;
using qvtest::Body;
using Json = nlohmann::json;

namespace {

// This is SQL text, not a moment: the database evaluates it wherever it is spliced in. It yields
// wall-clock time in the test zone without an offset, which to_char then formats for the text
// columns.
const std::string kNow = "(now() AT TIME ZONE '" + qvtest::Zone() + "')";
const std::string kNotFound = "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya";

// Three logged-in pupils in schedule "j" on bank "b": A and B running, C
// enrolled; each has one answer row.
struct Exams {
  // Members are initialised in declaration order, and that order matters: the administrator and
  // the pupils need the running server, and the logins need the pupils. The constructor body adds
  // the schedule and sessions last.
  Server s;
  qvtest::Admin admin = qvtest::CreateAdmin(s.Database());
  qvtest::Pupil a = qvtest::InsertPupil(s, "SU-001"), b = qvtest::InsertPupil(s, "SU-002"),
                   c = qvtest::InsertPupil(s, "SU-003");
  std::string ta = qvtest::LoginPupil(s, a), tb = qvtest::LoginPupil(s, b), tc = qvtest::LoginPupil(s, c);

  Exams() {
    Q("INSERT INTO banksoals (id, code01_max) VALUES ('b', 1)");
    Q("INSERT INTO jadwals (id, banksoal_id, alias, tanggal, mulai, lama, status_ujian, participant, created_at) "
      "VALUES ('j', '[\"b\"]', 'Ujian', to_char(" + kNow + ", 'YYYY-MM-DD'), to_char(" + kNow +
      " - interval '1 hour', 'HH24:MI'), 7200, 1, 'CP', now())");
    Q("INSERT INTO soals (id, banksoal_id, tipe_soal, created_at) VALUES ('q', 'b', 1, now())");
    Q("INSERT INTO jawaban_soals (id, soal_id, correct) VALUES ('q-R', 'q', true)");
    Session("su-a", a.id, 1, "j");
    Session("su-b", b.id, 1, "j");
    Session("su-c", c.id, 0, "j");
  }
  // Status 0 leaves both start times NULL; any other status sets them 60 seconds back. The answer
  // row takes the id "ans-" plus the session id, so su-b owns ans-su-b and a test can tell whose
  // answers are left. The schedule id is written as given, which lets ForcedFinish plant a session
  // whose schedule does not exist.
  void Session(const std::string& id, const std::string& peserta, int status, const std::string& jadwal) {
    const std::string start = "to_char(" + kNow + " - interval '60 seconds', 'YYYY-MM-DD HH24:MI:SS')";
    Q("INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, "
      "mulai_ujian_shadow, sisa_waktu, last_part, created_at, updated_at) VALUES ('" + id + "', '" + peserta + "', '" +
      jadwal + "', 'b', " + std::to_string(status) + ", " + (status ? start : "NULL") + ", " +
      (status ? start : "NULL") + ", 3600, 1, now(), now())");
    Q("INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, created_at) "
      "VALUES ('ans-" + id + "', 'b', 'q', '" + peserta + "', '" + jadwal + "', 'q-R', true, now())");
  }
  std::string Q(const std::string& sql) const { return qvtest::Sql(s.Database(), sql); }
  qvtest::HttpResponse Post(const std::string& path, const std::string& body) const {
    return s.Request("POST", path, body, admin.Auth());
  }
  // Whether the pupil's login token still opens a pupil's route.
  bool LoggedIn(const std::string& token) const {
    // Any status other than 200 counts as logged out, so a false result does not tell a refused
    // token from another failure of the route.
    return s.Request("POST", "/api/v1/zub-browser/c-visibility", R"({"device_id":"x","is_focus":false})",
                     qvtest::Bearer(token))
               .status == 200;
  }
  std::string Status(const std::string& id) const {
    // The inner select gives NULL when the row is missing, and coalesce turns that into 'gone', so
    // a deleted session cannot be mistaken for one with a status.
    return Q("SELECT coalesce((SELECT status_ujian::text FROM siswa_ujians WHERE id = '" + id + "'), 'gone')");
  }
};

}  // namespace

TEST(SiswaUjianAdmin, ListFiltersAndGroups) {
  REQUIRE_DB();
  Exams e;
  auto list = [&](const std::string& query) {
    auto r = e.s.Get("/api/v1/siswa-ujians" + query, e.admin.Auth());
    EXPECT_EQ(r.status, 200) << r.body;
    return Body(r)["data"];
  };
  EXPECT_EQ(list("")["total"], 0) << "no schedule, no sessions";
  auto raw = e.s.Get("/api/v1/siswa-ujians?jadwal_id=j", e.admin.Auth());
  std::vector<std::string> keys;
  // The default json type sorts object keys, which would hide the order the server sent.
  // ordered_json keeps it, so the comparison below covers both the names and the sequence of the
  // fields.
  auto first = nlohmann::ordered_json::parse(raw.body)["data"]["data"][0];
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "mulai_ujian", "mulai_ujian_shadow", "selesai_ujian", "sisa_waktu",
                                            "status_ujian", "peserta"}));
  auto all = list("?jadwal_id=j");
  EXPECT_EQ(all["total"], 3);
  ASSERT_EQ(all["data"].size(), 3u);
  // The row is picked by id because the order of the list is not part of what is checked here.
  Json a_row;
  for (const auto& row : all["data"])
    if (row["id"] == "su-a") a_row = row;
  EXPECT_EQ(a_row["peserta"], (Json{{"id", e.a.id}, {"name", "Siswa SU-001"}, {"no_ujian", "SU-001"}, {"ava", ""}, {"status", 0}}));
  EXPECT_EQ(a_row["status_ujian"], 1);
  EXPECT_EQ(a_row["selesai_ujian"], "");

  auto enrolled = list("?jadwal_id=j&status=abc");  // no number counts as status 0
  ASSERT_EQ(enrolled["data"].size(), 1u);
  EXPECT_EQ(enrolled["data"][0]["id"], "su-c");
  EXPECT_EQ(list("?jadwal_id=j&status=1")["total"], 2);

  // A top group lists its members and those of its sub-groups, each once.
  e.Q("INSERT INTO \"groups\" (id, parent_id, name) VALUES ('g', NULL, 'Top'), ('g2', 'g', 'Sub')");
  // A belongs to both the top group and its sub-group, B only to the sub-group. Counting
  // memberships would give 3, so the expected 2 shows that A is counted once; the row count is
  // checked as well as the total.
  e.Q("INSERT INTO group_members (id, group_id, student_id) VALUES ('m1', 'g', '" + e.a.id + "'), ('m2', 'g2', '" +
      e.a.id + "'), ('m3', 'g2', '" + e.b.id + "')");
  auto grouped = list("?jadwal_id=j&group_id=g");
  EXPECT_EQ(grouped["total"], 2);
  EXPECT_EQ(grouped["data"].size(), 2u);
  // The filter matches part of an exam number: 003 is found in SU-003 and in neither of the
  // others.
  EXPECT_EQ(list("?jadwal_id=j&peserta=003")["data"][0]["id"], "su-c");
}

TEST(SiswaUjianAdmin, ForcedFinish) {
  REQUIRE_DB();
  Exams e;
  EXPECT_EQ(e.Post("/api/v1/siswa-ujians-finish", "{nope").status, 400);
  EXPECT_EQ(e.Post("/api/v1/siswa-ujians-finish", R"({"id":[]})").status, 400);

  // An unknown id in the middle: the ids before it are finished, those after it untouched.
  ExpectFail(e.Post("/api/v1/siswa-ujians-finish", R"({"id":["su-a","nope","su-b"]})"), 500, kNotFound);
  EXPECT_EQ(e.Status("su-a"), "3");
  // The fixture inserts no result rows, so this one must come from the forced finish.
  EXPECT_EQ(e.Q("SELECT count(*) FROM hasil_ujians WHERE ujian_id = 'su-a'"), "1") << "scored on finish";
  // Finishing also ends the pupil's login, while B, whose id came after the unknown one, keeps
  // both session and token.
  EXPECT_FALSE(e.LoggedIn(e.ta));
  EXPECT_EQ(e.Status("su-b"), "1");
  EXPECT_TRUE(e.LoggedIn(e.tb));

  // An enrolled session is skipped and its pupil stays logged in.
  EXPECT_EQ(e.Post("/api/v1/siswa-ujians-finish", R"({"id":["su-c"]})").status, 200);
  EXPECT_EQ(e.Status("su-c"), "0");
  EXPECT_TRUE(e.LoggedIn(e.tc));

  // A session that cannot be finished is reported, after the others are done.
  e.Session("su-x", e.c.id, 1, "no-such-schedule");
  // su-x is a running session of a schedule that was never inserted. It stands first on purpose:
  // su-b must still be finished after it, whereas an unknown id stops the work at that point. Both
  // cases give the same status and message.
  ExpectFail(e.Post("/api/v1/siswa-ujians-finish", R"({"id":["su-x","su-b"]})"), 500, kNotFound);
  EXPECT_EQ(e.Status("su-x"), "1");
  EXPECT_EQ(e.Status("su-b"), "3");
  EXPECT_FALSE(e.LoggedIn(e.tb));
}

TEST(SiswaUjianAdmin, Reset) {
  REQUIRE_DB();
  Exams e;
  // No exam is finished in this test, so a result row is planted by hand; without it the later
  // count of 0 would prove nothing.
  e.Q("INSERT INTO hasil_ujians (id, ujian_id, banksoal_id, peserta_id, jadwal_id) VALUES ('h-a', 'su-a', 'b', '" +
      e.a.id + "', 'j')");
  EXPECT_EQ(e.Post("/api/v1/siswa-ujians-reset", "{nope").status, 400);
  EXPECT_EQ(e.Post("/api/v1/siswa-ujians-reset", R"({"id":[]})").status, 400);

  // Unknown ids only: success, nothing changes.
  EXPECT_EQ(e.Post("/api/v1/siswa-ujians-reset", R"({"id":["nope"]})").status, 200);
  EXPECT_EQ(e.Q("SELECT count(*) FROM siswa_ujians"), "3");
  EXPECT_TRUE(e.LoggedIn(e.ta));

  // Unlike the forced finish, an unknown id in the middle does not stop the work: su-c comes after
  // it and is reset too. An enrolled session is removed just like a running one.
  auto r = e.Post("/api/v1/siswa-ujians-reset", R"({"id":["su-a","nope","su-c"]})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(e.Status("su-a"), "gone");
  EXPECT_EQ(e.Status("su-c"), "gone");
  EXPECT_EQ(e.Q("SELECT count(*) FROM hasil_ujians WHERE ujian_id = 'su-a'"), "0");
  // Three answer rows existed, one for each session. With a single survivor the aggregate is that
  // id alone, so no ordering is needed.
  EXPECT_EQ(e.Q("SELECT string_agg(id, ',') FROM jawaban_pesertas"), "ans-su-b");
  EXPECT_FALSE(e.LoggedIn(e.ta));
  EXPECT_FALSE(e.LoggedIn(e.tc));
  EXPECT_TRUE(e.LoggedIn(e.tb));
  EXPECT_EQ(e.Status("su-b"), "1");
  // Reset ends the login but must leave the pupil's device row in place.
  EXPECT_EQ(e.Q("SELECT count(*) FROM devices WHERE peserta_id = '" + e.a.id + "'"), "1") << "the device stays bound";
}

}  // namespace integration_siswa_ujian_admin
