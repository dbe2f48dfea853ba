// Finishing over HTTP against the real binary: the pupil's finish scores the
// paper and stores the result with the session's timing, the pupil's result
// list shows it, finishes raced from two server processes leave one result,
// a bank with nothing to attain still closes, and questions a pupil never
// touched score nothing however their starting value compares with the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <thread>

#include "support/admins.hpp"
#include "support/pupils.hpp"
#include "util/random.hpp"

namespace integration_finish_http {

using qvtest::Server;
using qvtest::Body;

namespace {

const std::string kNow = "(now() AT TIME ZONE '" + qvtest::Zone() + "')";
const std::string kNotFound = "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya";

std::string Q(const Server& s, const std::string& sql) { return qvtest::Sql(s.Database(), sql); }

// The session's timing at its finish, from what was stored: the seconds from
// the shadow start (local time of the server's zone) to the result's
// creation, which is the server's finish instant.
struct Timing {
  double elapsed = 0;
  // Remaining seconds of a schedule of `lama` seconds: whole seconds, cut.
  long long Left(long long lama) const { return std::max(0LL, lama - static_cast<long long>(elapsed)); }
  // The result's duration, rounded to the second: "1h0m30s", "10m0s".
  std::string Duration() const {
    const long long t = std::llround(elapsed);
    const std::string ms = std::to_string(t / 60 % 60) + "m" + std::to_string(t % 60) + "s";
    return t >= 3600 ? std::to_string(t / 3600) + "h" + ms : ms;
  }
};
Timing StoredTiming(const Server& s) {
  return {std::stod(Q(s, "SELECT extract(epoch FROM h.created_at - (u.mulai_ujian_shadow::timestamp AT TIME ZONE "
                         "'" + qvtest::Zone() + "')) FROM hasil_ujians h JOIN siswa_ujians u ON u.id = h.ujian_id"))};
}

struct Paper {
  qvtest::Pupil pupil;
  qvtest::Headers auth;
};

// A pupil logged in, a running schedule of an hour (results visible) on bank
// "b" with `persen`, and a session started `ago_seconds` ago. Four
// single-choice questions: three answered right, one left open.
Paper StartPaper(const Server& s, const std::string& persen, int ago_seconds) {
  Paper p;
  p.pupil = qvtest::InsertPupil(s, "H-001");
  p.auth = qvtest::Bearer(qvtest::LoginPupil(s, p.pupil));
  Q(s, "INSERT INTO banksoals (id, persen, code01_max) VALUES ('b', " + persen + ", 4)");
  Q(s, "INSERT INTO jadwals (id, banksoal_id, alias, tanggal, mulai, lama, status_ujian, view_result, participant, "
       "created_at) VALUES ('j', '[\"b\"]', 'Ujian Akhir', to_char(" + kNow + ", 'YYYY-MM-DD'), to_char(" + kNow +
       " - interval '1 hour', 'HH24:MI'), 3600, 1, true, 'CP', now())");
  for (int i = 0; i < 4; ++i) {
    const std::string q = "q" + std::to_string(i);
    Q(s, "INSERT INTO soals (id, banksoal_id, tipe_soal, created_at) VALUES ('" + q + "', 'b', 1, now() + interval '" +
             std::to_string(i) + " ms')");
    Q(s, "INSERT INTO jawaban_soals (id, soal_id, correct) VALUES ('" + q + "-R', '" + q + "', true), ('" + q +
             "-W', '" + q + "', false)");
    Q(s, "INSERT INTO jawaban_pesertas (id, banksoal_id, soal_id, peserta_id, jadwal_id, jawab, answered, created_at) "
         "VALUES ('a" + std::to_string(i) + "', 'b', '" + q + "', '" + p.pupil.id + "', 'j', " +
             (i < 3 ? "'" + q + "-R', true" : "NULL, false") + ", now() + interval '" + std::to_string(i) + " ms')");
  }
  const std::string start =
      "to_char(" + kNow + " - interval '" + std::to_string(ago_seconds) + " seconds', 'YYYY-MM-DD HH24:MI:SS')";
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, "
       "mulai_ujian_shadow, sisa_waktu, last_part, created_at, updated_at) VALUES ('su', '" + p.pupil.id +
           "', 'j', 'b', 1, " + start + ", " + start + ", 3600, 1, now(), now())");
  return p;
}

qvtest::HttpResponse Finish(const Server& s, const Paper& p) {
  return s.Request("POST", "/api/v1/ujian-peserta/finish", "", p.auth);
}

}  // namespace

TEST(FinishHttp, PupilFinishesAndSeesTheResult) {
  REQUIRE_DB();
  Server s;
  auto p = StartPaper(s, R"('{"pilihan_ganda":100}')", 600);
  ASSERT_FALSE(p.auth.empty());

  auto fin = Finish(s, p);
  ASSERT_EQ(fin.status, 200) << fin.body;
  EXPECT_EQ(Body(fin)["code"], "00");
  const Timing t = StoredTiming(s);
  EXPECT_GE(t.elapsed, 600);
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || sisa_waktu || ' ' || (selesai_ujian IS NOT NULL) FROM siswa_ujians"),
            "3 " + std::to_string(t.Left(3600)) + " true");
  // The finish time is the result's instant, to the second, in the server's zone.
  EXPECT_EQ(Q(s, "SELECT selesai_ujian = to_char(h.created_at AT TIME ZONE '" + qvtest::Zone() + "', 'YYYY-MM-DD HH24:MI:SS') "
                 "FROM siswa_ujians u JOIN hasil_ujians h ON h.ujian_id = u.id"),
            "t");
  EXPECT_EQ(Q(s, "SELECT check_point_max || ' ' || check_point_auto || ' ' || check_point || ' ' || code01_correct || "
                 "' ' || code01_wrong || ' ' || code01_void || ' ' || duration FROM hasil_ujians WHERE ujian_id = 'su'"),
            "100 75 75 3 1 1 " + t.Duration());
  EXPECT_EQ(Q(s, "SELECT string_agg(point || ':' || checked, ',' ORDER BY id) FROM jawaban_pesertas"),
            "25:true,25:true,25:true,0:true");

  // The pupil's own results.
  auto res = s.Get("/api/v1/ujian-peserta/result", p.auth);
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string result_id = Q(s, "SELECT id FROM hasil_ujians");
  EXPECT_EQ(Body(res)["data"],
            nlohmann::json::parse(R"([{"id":")" + result_id + R"(","ujian":"Ujian Akhir","check_point":75}])"));
  Q(s, "UPDATE jadwals SET view_result = false");
  EXPECT_EQ(Body(s.Get("/api/v1/ujian-peserta/result", p.auth))["data"], nlohmann::json::array());

  // Finishing again: the session no longer runs, nothing is written.
  auto again = Finish(s, p);
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(Body(again)["message"], kNotFound);
  EXPECT_EQ(Q(s, "SELECT count(*) FROM hasil_ujians"), "1");
}

TEST(FinishHttp, RacedFromTwoServerProcessesLeavesOneResult) {
  REQUIRE_DB();
  Server s;
  auto p = StartPaper(s, R"('{"pilihan_ganda":100}')", 120);
  ASSERT_FALSE(p.auth.empty());
  Server other({{"DB_NAME", s.Database()}});
  auto a = std::async(std::launch::async, [&] { return Finish(s, p); });
  auto b = std::async(std::launch::async, [&] { return Finish(other, p); });
  for (auto r : {a.get(), b.get()}) {
    // Each either finished it, or found it finished already.
    if (r.status != 200) {
      EXPECT_EQ(Body(r)["message"], kNotFound) << r.body;
    }
  }
  EXPECT_EQ(Q(s, "SELECT count(*) FROM hasil_ujians WHERE ujian_id = 'su'"), "1");
  EXPECT_EQ(Q(s, "SELECT status_ujian FROM siswa_ujians"), "3");
}

TEST(FinishHttp, BankWithNothingToAttainStillCloses) {
  REQUIRE_DB();
  Server s;
  auto p = StartPaper(s, "NULL", 60);
  ASSERT_FALSE(p.auth.empty());
  auto fin = Finish(s, p);
  ASSERT_EQ(fin.status, 200) << fin.body;
  EXPECT_EQ(Q(s, "SELECT status_ujian FROM siswa_ujians"), "3");
  EXPECT_EQ(Q(s, "SELECT check_point_max || ' ' || check_point || ' ' || code01_wrong FROM hasil_ujians"), "0 0 4");
  auto res = s.Get("/api/v1/ujian-peserta/result", p.auth);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Body(res)["data"][0]["check_point"], 0);
}

TEST(FinishHttp, AnswerSheetTimeOutFinishesTheExam) {
  REQUIRE_DB();
  Server s;
  auto p = StartPaper(s, R"('{"pilihan_ganda":100}')", 3630);  // 30 seconds past the hour
  ASSERT_FALSE(p.auth.empty());
  auto sheet = s.Get("/api/v1/ujian-peserta/delta", p.auth);
  ASSERT_EQ(sheet.status, 200) << sheet.body;
  EXPECT_EQ(Body(sheet)["data"]["finished"], true) << sheet.body;
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || sisa_waktu FROM siswa_ujians"), "3 0");
  EXPECT_EQ(Q(s, "SELECT check_point || ' ' || code01_correct FROM hasil_ujians"), "75 3");
  const Timing t = StoredTiming(s);
  EXPECT_GE(t.elapsed, 3630);
  EXPECT_EQ(Q(s, "SELECT duration FROM hasil_ujians"), t.Duration());
  auto res = s.Get("/api/v1/ujian-peserta/result", p.auth);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Body(res)["data"][0]["check_point"], 75);
}

// Twelve pupils on a bank of a single-choice question (40) and three questions
// whose paper starts from the key's own items (20 each, partial credit):
// matching of two pairs (a shuffle of the right-hand ids), ordering of two
// items (a shuffle of the key) and a one-row checkbox matrix keyed "Y", "N"
// (every cell starts at "N"). Each pupil answers the single-choice question
// right and finishes: each gets exactly its 40 points, and the item analysis
// counts every untouched row as not correct.
TEST(FinishHttp, UntouchedQuestionsScoreNothing) {
  REQUIRE_DB();
  Server s;
  Q(s, "INSERT INTO banksoals (id, persen, code01_max, code05_max, code07_max, code12_max, created_at) VALUES ('b', "
       R"('{"pilihan_ganda":40,"menjodohkan":20,"mengurutkan":20,"matrix_checkbox":20}', 1, 1, 1, 1, now()))");
  Q(s, "INSERT INTO soals (id, banksoal_id, tipe_soal, \"sequence\", created_at) VALUES ('q1', 'b', 1, 1, now()), "
       "('q5', 'b', 5, 2, now()), ('q7', 'b', 7, 3, now()), ('q12', 'b', 12, 4, now())");
  Q(s, "INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, created_at) VALUES "
       "('q1-R', 'q1', 'right', true, now()), ('q1-W', 'q1', 'wrong', false, now()), "
       R"(('p1', 'q5', '[["L1","one"],["R1","uno"]]', false, now()), )"
       R"(('p2', 'q5', '[["L2","two"],["R2","dos"]]', false, now() + interval '1 ms'), )"
       R"(('k7', 'q7', '{"0":{"id":"i0","text":"first"},"1":{"id":"i1","text":"second"}}', false, now()), )"
       R"(('k12', 'q12', '{"x_size":2,"y_size":1,"data":{"0_0":{"id":"c1","text":"Y","fillable":true},)"
       R"("0_1":{"id":"c2","text":"N","fillable":true}}}', false, now()))");
  Q(s, "INSERT INTO jadwals (id, banksoal_id, alias, lama, status_ujian, setting, created_at) VALUES ('j', '[\"b\"]', "
       R"('Ujian', 3600, 1, '{"acak_opsi":false,"acak_soal":false,"token":false,"allow_void":true}', now()))");
  const std::string start =
      "to_char((now() - interval '60 seconds') AT TIME ZONE '" + qvtest::Zone() + "', 'YYYY-MM-DD HH24:MI:SS')";
  const int pupils = 12;
  for (int i = 0; i < pupils; ++i) {
    const std::string id = "p" + std::to_string(i);
    Q(s, "INSERT INTO pesertas (id, no_ujian, nama, api_token, status, created_at) VALUES ('" + id + "', 'U-" + id +
             "', 'Pupil', '" + util::GetHash("tok-" + id) + "', 1, now())");
    Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, mulai_ujian, mulai_ujian_shadow, "
         "sisa_waktu, status_ujian, last_part, created_at, updated_at) VALUES ('s" + id + "', '" + id + "', 'j', 'b', " +
             start + ", " + start + ", 3600, 1, 1, now(), now())");
  }
  for (int i = 0; i < pupils; ++i) {
    const qvtest::Headers auth = {{"Authorization", "Bearer tok-p" + std::to_string(i)},
                                  {"Content-Type", "application/json"}};
    auto sheet = s.Get("/api/v1/ujian-peserta/delta", auth);
    ASSERT_EQ(sheet.status, 200) << sheet.body;
    std::string row;
    const auto paper = Body(sheet);
    for (const auto& a : paper["data"]["answers"])
      if (a["question"]["tipe_soal"] == 1) row = a["id"].get<std::string>();
    ASSERT_FALSE(row.empty()) << sheet.body;
    auto sub = s.Request("POST", "/api/v1/ujian-peserta/submit", nlohmann::json{{"id", row}, {"jawab", "q1-R"}}.dump(),
                         auth);
    ASSERT_EQ(sub.status, 200) << sub.body;
    auto fin = s.Request("POST", "/api/v1/ujian-peserta/finish", "", auth);
    ASSERT_EQ(fin.status, 200) << fin.body;
  }
  EXPECT_EQ(Q(s, "SELECT count(*) || ' ' || min(check_point_auto) || ' ' || max(check_point_auto) || ' ' || "
                 "max(check_point) FROM hasil_ujians"),
            "12 40 40 40");
  EXPECT_EQ(Q(s, "SELECT count(*) || ' ' || count(*) FILTER (WHERE point <> 0 OR iscorrect) FROM jawaban_pesertas "
                 "WHERE NOT answered"),
            "36 0");

  auto admin = qvtest::CreateAdmin(s.Database());
  for (const char* route : {"/api/v1/banksoal-summary/b", "/api/v1/soal-summary/b"})
    ASSERT_EQ(s.Request("POST", route, "", admin.Auth()).status, 200) << route;
  auto show = s.Get("/api/v1/banksoal-summary/b", admin.Auth());
  ASSERT_EQ(show.status, 200) << show.body;
  std::map<std::string, std::string> counts;
  const auto shown = Body(show);
  for (const auto& r : shown["data"]["soals"])
    counts[r["soal_id"]] = std::to_string(r["total_correct"].get<int>()) + " correct, " +
                           std::to_string(r["total_wrong"].get<int>()) + " wrong";
  EXPECT_EQ(counts, (std::map<std::string, std::string>{{"q1", "12 correct, 0 wrong"},
                                                         {"q5", "0 correct, 12 wrong"},
                                                         {"q7", "0 correct, 12 wrong"},
                                                         {"q12", "0 correct, 12 wrong"}}));
}

}  // namespace integration_finish_http
