// Local time between the server and its database over HTTP against the real
// binary: whatever zone the process starts in, whatever DB_TZ says and
// whatever the database's own default is, a start time the server writes is
// read by the database's answer guard as the same moment.
#include <gtest/gtest.h>

#include "support/pupils.hpp"

namespace integration_local_zone {

using qvtest::Server;
using qvtest::Body;

namespace {

struct ZoneCase {
  const char* name;
  std::string process_tz;  // the server's TZ
  std::string db_tz;       // DB_TZ ("" unset)
  std::string db_default;  // the database's own zone ("" the cluster's)
  // The zone local texts must follow: DB_TZ when set, else the process's.
  std::string Local() const { return db_tz.empty() ? process_tz : db_tz; }
};

// A one-question bank, a one-hour schedule of today that has begun, and a
// pupil logged in.
struct ZoneExam {
  const Server& s;
  std::string db, local, token;

  std::string Q(const std::string& sql) const { return qvtest::Sql(db, sql); }

  ZoneExam(const Server& server, std::string database, std::string zone)
      : s(server), db(std::move(database)), local(std::move(zone)) {
    Q("INSERT INTO matpels (id) VALUES ('m')");
    Q("INSERT INTO banksoals (id, matpel_id, code01_max, created_at) VALUES ('b', 'm', 1, now())");
    Q("INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, created_at) VALUES ('q', 'b', 1, 'Q', now())");
    Q("INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, created_at) VALUES "
      "('o1', 'q', 'A', true, now()), ('o2', 'q', 'B', false, now())");
    Q("INSERT INTO jadwals (id, banksoal_id, alias, tanggal, mulai, lama, status_ujian, sesi, setting, participant, "
      "created_at) VALUES ('j', '[\"b\"]', 'Ujian', to_char(now() AT TIME ZONE '" + local +
      "', 'YYYY-MM-DD'), '00:00', 3600, 1, 1, "
      "'{\"acak_opsi\":false,\"acak_soal\":false,\"token\":false,\"allow_void\":false}', 'CP', now())");
    Q("INSERT INTO pesertas (id, no_ujian, nama, \"password\", status, sesi) VALUES ('p', 'Z-001', 'Siswa', 'pw', 1, 1)");
    token = qvtest::LoginPupil(s, {"p", "Z-001", "pw"});
  }
  qvtest::Headers Auth() const { return qvtest::Bearer(token); }
};

}  // namespace

TEST(LocalZone, AnswerGuardReadsTheStartAsTheServerWroteIt) {
  REQUIRE_DB();
  const std::vector<ZoneCase> cases = {
      {"server on UTC, DB_TZ east of it", "UTC", "Asia/Jakarta", ""},
      {"server on UTC, DB_TZ west of it", "UTC", "America/Sao_Paulo", ""},
      {"no DB_TZ, database east of the server", "UTC", "", "Asia/Jakarta"},
      {"no DB_TZ, database west of the server", "Asia/Jakarta", "", "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = qvtest::CreateDatabase();
    if (!c.db_default.empty()) qvtest::Sql("postgres", "ALTER DATABASE " + db + " SET timezone TO '" + c.db_default + "'");
    {
      Server s({{"DB_NAME", db}, {"DB_TZ", c.db_tz}, {"TZ", c.process_tz}});
      ZoneExam e(s, db, c.Local());
      ASSERT_FALSE(e.token.empty());
      ASSERT_EQ(s.Request("POST", "/api/v1/ujian-peserta/enroll", R"({"jadwal_id":"j","token":""})", e.Auth()).status,
                200);
      auto inquiry = s.Get("/api/v1/ujian-peserta/inquiry", e.Auth());
      ASSERT_EQ(Body(inquiry)["data"]["can_start"], true) << inquiry.body;
      ASSERT_EQ(s.Get("/api/v1/ujian-peserta/start", e.Auth()).status, 200);
      auto sheet = Body(s.Get("/api/v1/ujian-peserta/delta", e.Auth()));
      ASSERT_EQ(sheet["code"], "00") << sheet;
      EXPECT_EQ(sheet["data"]["finished"], false);
      const std::string row = sheet["data"]["answers"][0]["id"];
      auto submit = [&](const std::string& jawab) {
        return s.Request("POST", "/api/v1/ujian-peserta/submit", nlohmann::json{{"id", row}, {"jawab", jawab}}.dump(),
                         e.Auth());
      };

      // Just started, an hour to go: the answer is stored.
      auto in_time = submit("o1");
      EXPECT_EQ(in_time.status, 200) << in_time.body;
      EXPECT_EQ(e.Q("SELECT jawab FROM jawaban_pesertas WHERE id = '" + row + "'"), "o1");

      // The start the server wrote moved two hours back, as a local text: the
      // hour and its grace are long over and the answer is refused.
      e.Q("UPDATE siswa_ujians SET mulai_ujian_shadow = "
          "to_char(mulai_ujian_shadow::timestamp - interval '2 hours', 'YYYY-MM-DD HH24:MI:SS')");
      auto late = submit("o2");
      EXPECT_EQ(late.status, 500) << late.body;
      EXPECT_EQ(Body(late)["message"], "ujian tidak valid, atau ujian telah selesai dilaksanakan");
      EXPECT_EQ(e.Q("SELECT jawab FROM jawaban_pesertas WHERE id = '" + row + "'"), "o1");
    }
    qvtest::Sql("postgres", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
  }
}

}  // namespace integration_local_zone
