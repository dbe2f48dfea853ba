// The pupils' exam flow over HTTP against the real binary: the schedule list,
// enrol, inquiry, start, parts, finish, sessions that cross midnight, and a
// pause of the schedule between the inquiry and the start.
// The server and these statements share the test zone.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "support/admins.hpp"
#include "support/pupils.hpp"

namespace integration_ujian_flow {

using qvtest::Server;
using qvtest::Body;
using qvtest::Pupil;

namespace {

// An SQL expression, not a time: the database evaluates it anew in each statement. It yields local
// time without a zone, matching the text columns that hold dates and clocks.
const std::string kNow = "(now() AT TIME ZONE '" + qvtest::Zone() + "')";

std::string Q(const Server& s, const std::string& sql) { return qvtest::Sql(s.Database(), sql); }

// Local date and hour:minute of now + `minutes`.
std::string DateAt(int minutes) {
  // Date and clock are both taken from the shifted moment, so they agree across midnight: at
  // 23:50, 20 minutes ahead is tomorrow's date with clock 00:10. Negative minutes go back in time.
  return "to_char(" + kNow + " + interval '" + std::to_string(minutes) + " minutes', 'YYYY-MM-DD')";
}
std::string ClockAt(int minutes) {
  return "to_char(" + kNow + " + interval '" + std::to_string(minutes) + " minutes', 'HH24:MI')";
}
// A local moment text "YYYY-MM-DD hh:mm:ss" of now + `minutes`.
std::string MomentAt(int minutes) {
  return "to_char(" + kNow + " + interval '" + std::to_string(minutes) + " minutes', 'YYYY-MM-DD HH24:MI:SS')";
}

// A schedule with defaults that let a pupil enrol: begun ten minutes ago, active, without token,
// open to everyone. A test names just the fields it changes. `group_ids` and `event_id` are SQL
// fragments and bring their own quotes; the other texts are quoted by InsertSched.
struct Sched {
  std::string id;
  int start_in = -10;  // minutes from now
  std::string banks = R"(["bank-all"])";
  std::string participant = "CP";
  std::string group_ids = "NULL";
  std::string setting = R"({"acak_opsi":false,"acak_soal":false,"token":false,"allow_void":false})";
  // The tests use 1 for active, 0 for not yet activated and 8 for paused.
  int status = 1;
  int sesi = 1;
  // In seconds, 5400 being 90 minutes, while `min_test` below is in minutes.
  int lama = 5400;
  int min_test = 0;
  std::string event_id = "NULL";
  int day_offset = 0;  // minutes added to the date only
};

// The clock comes from `start_in` alone and the date from `start_in` plus `day_offset`. An offset
// of 24 * 60 therefore gives tomorrow at the same hour, and -24 * 60 yesterday.
void InsertSched(const Server& s, const Sched& j) {
  Q(s, "INSERT INTO jadwals (id, banksoal_id, group_ids, alias, tanggal, mulai, lama, min_test, status_ujian, event_id, "
       "sesi, setting, participant, created_at) VALUES ('" + j.id + "', '" + j.banks + "', " + j.group_ids + ", 'Ujian " +
       j.id + "', " + DateAt(j.start_in + j.day_offset) + ", " + ClockAt(j.start_in) + ", " + std::to_string(j.lama) +
       ", " + std::to_string(j.min_test) + ", " + std::to_string(j.status) + ", " + j.event_id + ", " +
       std::to_string(j.sesi) + ", '" + j.setting + "', '" + j.participant + "', now())");
}

// Subjects and banks: "bank-all" fits everyone, "bank-islam" religion a-1
// only, "bank-ipa" departments d-1 and d-2 only, "bank-none" has no subject.
void InsertBanks(const Server& s) {
  Q(s, "INSERT INTO matpels (id, jurusan_id, agama_id) VALUES ('m-all', NULL, NULL), ('m-islam', '[]', 'a-1'), "
       "('m-ipa', '[\"d-1\",\"d-2\"]', NULL)");
  Q(s, "INSERT INTO banksoals (id, matpel_id) VALUES ('bank-all', 'm-all'), ('bank-islam', 'm-islam'), "
       "('bank-ipa', 'm-ipa'), ('bank-none', 'm-gone')");
}

// Writes a session directly, in states the routes would not produce on demand. Both start columns
// get the same moment, and `created` is an SQL expression pasted in without quotes, so a session
// of yesterday can be made.
void InsertSession(const Server& s, const std::string& id, const std::string& pid, const std::string& jid, int status,
                   int started_minutes_ago, const std::string& created = "now()") {
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, mulai_ujian_shadow, "
       "last_part, created_at, updated_at) VALUES ('" + id + "', '" + pid + "', '" + jid + "', 'bank-all', " +
       std::to_string(status) + ", " + MomentAt(-started_minutes_ago) + ", " + MomentAt(-started_minutes_ago) + ", 1, " +
       created + ", now())");
}

// A pupil with the login already done. LoggedIn checks nothing, so callers assert that `token` is
// not empty before relying on `auth`.
struct Pupil2 {
  Pupil p;
  std::string token;
  qvtest::Headers auth;
};

// `cols` and `vals` continue an existing column and value list, so each starts with a comma and
// both need the same number of entries: ", agama_id" goes with ", 'a-2'".
Pupil2 LoggedIn(const Server& s, const std::string& no, const std::string& cols = "", const std::string& vals = "") {
  Pupil2 out;
  out.p = qvtest::InsertPupil(s, no, cols, vals);
  out.token = qvtest::LoginPupil(s, out.p);
  out.auth = qvtest::Bearer(out.token);
  return out;
}

qvtest::HttpResponse Enroll(const Server& s, const Pupil2& u, const std::string& jid, const std::string& token = "") {
  return s.Request("POST", "/api/v1/ujian-peserta/enroll", nlohmann::json{{"jadwal_id", jid}, {"token", token}}.dump(),
                   u.auth);
}

// The banks, schedule `j` with an administrator who pauses and resumes it,
// and a logged-in pupil.
struct PauseDesk {
  // By the time this body runs the members below are initialised, so the server is up and the
  // administrator exists. The schedule's status comes from `j`, which lets a test begin with a
  // paused one.
  explicit PauseDesk(const Sched& j) : id(j.id) {
    InsertBanks(s);
    InsertSched(s, j);
    u = LoggedIn(s, "P-001");
    EXPECT_FALSE(u.token.empty());
  }
  // `action` is the last part of the route, "pause" or "resume". Going through the administrator's
  // route instead of SQL brings in what the server does to sessions on a resume.
  int Schedule(const std::string& action) const {
    return s.Request("POST", "/api/v1/jadwals/" + id + "/" + action, "", admin.Auth()).status;
  }
  // Declared before `admin`, whose initialiser needs the database of this server.
  Server s;
  qvtest::Admin admin = qvtest::CreateAdmin(s.Database());
  std::string id;
  Pupil2 u;
};

}  // namespace

TEST(UjianFlow, ScheduleListOffersAndAudience) {
  REQUIRE_DB();
  Server s;
  InsertBanks(s);
  // Religion a-2 and department d-3 match neither restricted bank, so schedules holding just one
  // of those must stay hidden.
  auto u = LoggedIn(s, "L-001", ", agama_id, jurusan_id", ", 'a-2', 'd-3'");
  ASSERT_FALSE(u.token.empty());

  auto empty = s.Get("/api/v1/ujian-peserta/jadwal", u.auth);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // No schedules give an empty array, not null.
  EXPECT_EQ(Body(empty)["data"], nlohmann::json::array());

  // Groups: top T with sub-group S; top T2 with sub-group S2. The pupil is in S and T2.
  Q(s, "INSERT INTO \"groups\" (id, parent_id, name) VALUES ('T', NULL, 'T'), ('S', 'T', 'S'), ('T2', NULL, 'T2'), "
       "('S2', 'T2', 'S2')");
  // The pupil belongs to a sub-group, S, and to a top group, T2. This tells the two directions
  // apart: a schedule for T reaches members of S, but one for S2 does not reach a member of T2.
  Q(s, "INSERT INTO group_members (id, group_id, student_id) VALUES ('gm1', 'S', '" + u.p.id + "'), ('gm2', 'T2', '" +
       u.p.id + "')");
  auto other = qvtest::InsertPupil(s, "L-002");
  Q(s, "INSERT INTO jadwals_peserta (id, jadwal_id, peserta_id) VALUES ('jp1', 'sp-other', '" + other.id +
           "'), ('jp2', 'sp-me', '" + u.p.id + "')");

  // `allow` is compared for listed schedules only. The cases at 15 and 20 minutes enclose the
  // limit for entering early: both are shown, but only the nearer one may be entered.
  struct Case {
    Sched j;
    bool listed;
    bool allow;
  } cases[] = {
      {{.id = "in-20", .start_in = 20}, true, false},
      {{.id = "in-15", .start_in = 15}, true, true},
      {{.id = "past-10", .start_in = -10}, true, true},
      {{.id = "tomorrow", .day_offset = 24 * 60}, false, false},
      {{.id = "bank-unknown-subject", .banks = R"(["bank-none","bank-gone"])"}, false, false},
      {{.id = "religion-other", .banks = R"(["bank-islam"])"}, false, false},
      {{.id = "department-other", .banks = R"(["bank-ipa"])"}, false, false},
      {{.id = "sp-other", .participant = "SP"}, false, false},
      {{.id = "sp-me", .participant = "SP"}, true, true},
      {{.id = "cp-empty", .group_ids = "'[]'"}, true, true},
      {{.id = "cp-top-of-my-sub", .group_ids = R"('["T"]')"}, true, true},
      {{.id = "cp-sub-of-my-top", .group_ids = R"('["S2"]')"}, false, false},
      {{.id = "new", .status = 0}, false, false},
      {{.id = "paused", .status = 8}, false, false},
  };
  for (const auto& c : cases) InsertSched(s, c.j);
  auto r = s.Get("/api/v1/ujian-peserta/jadwal", u.auth);
  ASSERT_EQ(r.status, 200) << r.body;
  // Keyed by id, because these checks are about which schedules appear and not about their order.
  std::map<std::string, nlohmann::json> got;
  auto list = Body(r)["data"];
  for (auto& item : list) got[item["id"].get<std::string>()] = item;
  for (const auto& c : cases) {
    ASSERT_EQ(got.count(c.j.id), c.listed ? 1u : 0u) << c.j.id << " " << r.body;
    if (!c.listed) continue;
    EXPECT_EQ(got[c.j.id]["allow"], c.allow) << c.j.id;
    EXPECT_EQ(got[c.j.id]["active"], false) << c.j.id;
    // The value -1 stands for no session yet. It has to differ from 0, which an enrolled session
    // shows further down.
    EXPECT_EQ(got[c.j.id]["status"], -1) << c.j.id;
    EXPECT_EQ(got[c.j.id]["token"], false) << c.j.id;
  }

  // Sessions: finished today and unfinished from yesterday drop the
  // schedule; enrolled and running ones of today show their status.
  for (std::string id : {"s-done", "s-old", "s-enrolled", "s-running"}) InsertSched(s, {.id = id});
  // Four schedules that differ only in their session. x1 is finished; x2 is merely enrolled but
  // was created a day ago, so its schedule is dropped as well, although it could otherwise be
  // entered today.
  InsertSession(s, "x1", u.p.id, "s-done", 3, 30);
  InsertSession(s, "x2", u.p.id, "s-old", 0, 0, "now() - interval '1 day'");
  InsertSession(s, "x3", u.p.id, "s-enrolled", 0, 0);
  InsertSession(s, "x4", u.p.id, "s-running", 1, 5);
  r = s.Get("/api/v1/ujian-peserta/jadwal", u.auth);
  got.clear();
  list = Body(r)["data"];
  for (auto& item : list) got[item["id"].get<std::string>()] = item;
  EXPECT_EQ(got.count("s-done"), 0u);
  EXPECT_EQ(got.count("s-old"), 0u);
  ASSERT_EQ(got.count("s-enrolled"), 1u);
  // An existing session makes the schedule active for this pupil, even when it is enrolled and not
  // yet started.
  EXPECT_EQ(got["s-enrolled"]["active"], true);
  EXPECT_EQ(got["s-enrolled"]["allow"], true);
  EXPECT_EQ(got["s-enrolled"]["status"], 0);
  EXPECT_EQ(got["s-running"]["status"], 1);
}

TEST(UjianFlow, EnrolTokenBankSessionAndOnce) {
  REQUIRE_DB();
  Server s;
  InsertBanks(s);
  auto u = LoggedIn(s, "E-001", ", agama_id, jurusan_id", ", 'a-2', 'd-1'");
  ASSERT_FALSE(u.token.empty());
  Q(s, "INSERT INTO tokens (id, token, status, expired_at, created_at) VALUES ('t1', 'AB1-', 1, now() + interval '1 hour', "
       "now())");
  const std::string with_token = R"({"acak_opsi":false,"acak_soal":false,"token":true,"allow_void":false})";
  // The order of the banks matters: the pupil fits the second and the third, and the first one
  // that fits must be chosen. The fourth session column checked below is the token that was
  // accepted.
  InsertSched(s, {.id = "tok", .banks = R"(["bank-islam","bank-ipa","bank-all"])", .setting = with_token});

  const std::string token_invalid = "token yang dimasukkan tidak valid";
  // The wrong letter case, an unknown token and an empty one get the same answer, and the count
  // after the loop shows that none of them left a session.
  for (std::string t : {"ab1-", "XXXX", ""}) {
    auto r = Enroll(s, u, "tok", t);
    EXPECT_EQ(r.status, 500) << t;
    EXPECT_EQ(Body(r)["message"], token_invalid) << t;
  }
  EXPECT_EQ(Q(s, "SELECT count(*) FROM siswa_ujians"), "0");
  auto ok = Enroll(s, u, "tok", "AB1-");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Body(ok)["data"], "");
  // The religion bank does not fit; the department bank does and comes first.
  EXPECT_EQ(Q(s, "SELECT banksoal_id || ' ' || status_ujian || ' ' || last_part || ' ' || token || ' ' || "
                 "(mulai_ujian = mulai_ujian_shadow) FROM siswa_ujians"),
            "bank-ipa 0 1 AB1- true");
  // Again, even with a wrong token: success, nothing written.
  EXPECT_EQ(Enroll(s, u, "tok", "nope").status, 200);
  // An existing session is recognised before the token is checked, so a pupil who comes back does
  // not need the token again.
  EXPECT_EQ(Q(s, "SELECT count(*) FROM siswa_ujians"), "1");

  struct Case {
    Sched j;
    std::string message;
  } refused[] = {
      {{.id = "no-bank", .banks = R"(["bank-islam","bank-none"])"}, "banksoal tidak ditemukan"},
      {{.id = "sp", .participant = "SP"}, "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya"},
      {{.id = "tomorrow", .day_offset = 24 * 60}, "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya"},
      {{.id = "inactive", .status = 0}, "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya"},
      {{.id = "sesi-2", .sesi = 2}, "Anda belum diperbolehkan untuk memasuki ujian pada sesi ini"},
      {{.id = "event", .event_id = "'ev-1'"}, "Anda belum diperbolehkan untuk memasuki ujian pada sesi ini"},
  };
  // Each schedule is inserted just before its attempt and uses the setting without a token, so the
  // refusal comes from the one field that was changed.
  for (const auto& c : refused) {
    InsertSched(s, c.j);
    auto r = Enroll(s, u, c.j.id);
    EXPECT_EQ(r.status, 500) << c.j.id;
    EXPECT_EQ(Body(r)["message"], c.message) << c.j.id;
  }
  EXPECT_EQ(Enroll(s, u, "unknown-id").status, 500);
  EXPECT_EQ(Q(s, "SELECT count(*) FROM siswa_ujians"), "1");
  // With a session-schedule row of the right session the event schedule opens.
  Q(s, "INSERT INTO sesi_schedules (id, jadwal_id, sesi, student_id) VALUES ('ss1', 'event', 1, '" + u.p.id + "')");
  // The same schedule was refused a moment ago. The added row for session 1 is the one difference,
  // so it is what opens the event.
  EXPECT_EQ(Enroll(s, u, "event").status, 200);
  // A body that is not JSON gives 400, while the refusals by rule above give 500.
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/enroll", "{nope", u.auth).status, 400);

  // Parallel enrolments of one pupil: exactly one session.
  InsertSched(s, {.id = "race"});
  // std::launch::async forces real threads; with the default policy the calls could be put off
  // until get() and run one after another, which would test no race.
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return Enroll(s, u, "race").status; }));
  for (auto& c : calls) {
    int st = c.get();
    // A call that loses the race may find the finished session and succeed, or fail on the
    // conflict. Both are accepted, since the count of one session is the rule being tested.
    EXPECT_TRUE(st == 200 || st == 500) << st;
  }
  EXPECT_EQ(Q(s, "SELECT count(*) FROM siswa_ujians WHERE jadwal_id = 'race'"), "1");
  // The database holds it too, whatever process writes.
  EXPECT_NE(Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id) VALUES ('dup', '" + u.p.id +
                     "', 'race') ON CONFLICT DO NOTHING RETURNING id"),
            "dup");
}

// One session is taken through its whole life, and each step starts from the row the previous one
// left. SQL updates between the steps stand in for waiting.
TEST(UjianFlow, InquiryStartPartsAndFinish) {
  REQUIRE_DB();
  Server s;
  InsertBanks(s);
  auto u = LoggedIn(s, "F-001");
  ASSERT_FALSE(u.token.empty());
  const std::string not_found = "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya";

  auto none = s.Get("/api/v1/ujian-peserta/inquiry", u.auth);
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(Body(none)["message"], not_found);
  auto early = s.Get("/api/v1/ujian-peserta/start", u.auth);
  // Without a session, start and inquiry fail with the same status but different messages, so the
  // texts are compared separately.
  EXPECT_EQ(early.status, 500);
  EXPECT_EQ(Body(early)["message"], "Entry not found");

  // Five minutes ahead is near enough to enrol but too early to start, which lets the test see
  // `can_start` false first and true later.
  InsertSched(s, {.id = "j", .start_in = 5, .lama = 3600, .min_test = 30});
  ASSERT_EQ(Enroll(s, u, "j").status, 200);
  auto inq = s.Get("/api/v1/ujian-peserta/inquiry", u.auth);
  ASSERT_EQ(inq.status, 200) << inq.body;
  auto d = Body(inq)["data"];
  EXPECT_EQ(d["alias"], "Ujian j");
  EXPECT_EQ(d["durasi"], 3600);
  EXPECT_EQ(d["status"], 0);
  EXPECT_EQ(d["can_start"], false);
  EXPECT_EQ(Body(s.Get("/api/v1/ujian-peserta/start", u.auth))["message"], "Entry not found");

  // Puts the start one minute into the past in place of waiting. Nothing about the session
  // changes, so `can_start` is worked out from the schedule at each inquiry.
  Q(s, "UPDATE jadwals SET mulai = " + ClockAt(-1));
  inq = s.Get("/api/v1/ujian-peserta/inquiry", u.auth);
  EXPECT_EQ(Body(inq)["data"]["can_start"], true);
  auto st = s.Get("/api/v1/ujian-peserta/start", u.auth);
  ASSERT_EQ(st.status, 200) << st.body;
  // Starting sets the status to 1 and the remaining time to the schedule's full length of 3600
  // seconds.
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || sisa_waktu FROM siswa_ujians"), "1 3600");
  // A second start changes nothing.
  Q(s, "UPDATE siswa_ujians SET mulai_ujian = '2000-01-01 00:00:00', sisa_waktu = 7");
  // The values written just above cannot come from a real start, so a repeated start that reset
  // the clock would be visible. The shadow start was left alone.
  EXPECT_EQ(s.Get("/api/v1/ujian-peserta/start", u.auth).status, 200);
  EXPECT_EQ(Q(s, "SELECT mulai_ujian || ' ' || sisa_waktu FROM siswa_ujians"), "2000-01-01 00:00:00 7");

  // Parts: a bank without blueprint stays; with two parts it moves once.
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/next-part", "", u.auth).status, 200);
  EXPECT_EQ(Q(s, "SELECT last_part || ' ' || transition_state FROM siswa_ujians"), "1 false");
  Q(s, "INSERT INTO competences (id, total_part) VALUES ('c-2', 2)");
  Q(s, "UPDATE banksoals SET competence_id = 'c-2' WHERE id = 'bank-all'");
  // The bank now has two parts. The first call moves from part 1 to 2, and the second must neither
  // go on to 3 nor fail.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/next-part", "", u.auth).status, 200);
  EXPECT_EQ(Q(s, "SELECT last_part || ' ' || transition_state || ' ' || (transition_start > 0) FROM siswa_ujians"),
            "2 true true");
  // Ends the transition without touching the part: the flag and its start are cleared while
  // last_part stays 2.
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/release-transition", "", u.auth).status, 200);
  EXPECT_EQ(Q(s, "SELECT last_part || ' ' || transition_state || ' ' || transition_start FROM siswa_ujians"),
            "2 false 0");

  // Finish before the minimum time: refused with the schedule's minutes.
  Q(s, "UPDATE siswa_ujians SET mulai_ujian_shadow = " + MomentAt(-29));
  // The shadow start lies 29 minutes back and 30 are required. The other start column still holds
  // the year 2000, so this refusal also proves that the minimum time is counted from the shadow
  // start.
  auto fin = s.Request("POST", "/api/v1/ujian-peserta/finish", "", u.auth);
  EXPECT_EQ(fin.status, 500);
  EXPECT_EQ(Body(fin)["message"], "ujian tidak bisa diselesaikan, waktu pengerjaan belum 30 menit");
  EXPECT_EQ(Q(s, "SELECT status_ujian FROM siswa_ujians"), "1");
  // Once the minimum time has passed the exam is finished and scored.
  Q(s, "UPDATE siswa_ujians SET mulai_ujian_shadow = " + MomentAt(-31));
  fin = s.Request("POST", "/api/v1/ujian-peserta/finish", "", u.auth);
  ASSERT_EQ(fin.status, 200) << fin.body;
  EXPECT_EQ(Body(fin)["data"], "");
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || (selesai_ujian IS NOT NULL) FROM siswa_ujians"), "3 true");
  // Finishing writes exactly one result row along with the status of 3.
  EXPECT_EQ(Q(s, "SELECT count(*) FROM hasil_ujians"), "1");
  auto res = s.Get("/api/v1/ujian-peserta/result", u.auth);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Body(res)["data"], nlohmann::json::array());  // the schedule does not show results
  // The result was there before; this switch on the schedule decides whether the pupil sees it.
  Q(s, "UPDATE jadwals SET view_result = true");
  res = s.Get("/api/v1/ujian-peserta/result", u.auth);
  ASSERT_EQ(Body(res)["data"].size(), 1u) << res.body;
  EXPECT_EQ(Body(res)["data"][0]["ujian"], "Ujian j");

  // Without a running session: not found, for finish and the parts alike.
  Q(s, "UPDATE siswa_ujians SET status_ujian = 0");
  // The session exists but is merely enrolled again. These routes need a running one and answer as
  // if there were none.
  for (std::string route : {"finish", "next-part", "release-transition"}) {
    auto r = s.Request("POST", "/api/v1/ujian-peserta/" + route, "", u.auth);
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_EQ(Body(r)["message"], not_found) << route;
  }
  EXPECT_EQ(s.Get("/api/v1/ujian-peserta/inquiry").status, 401);
}

TEST(UjianFlow, RunningSessionAcrossMidnightAndTheOneChosen) {
  REQUIRE_DB();
  Server s;
  InsertBanks(s);
  auto u = LoggedIn(s, "M-001");
  ASSERT_FALSE(u.token.empty());
  // Yesterday's date with a length of 90 minutes. The schedule itself is not of today, so what
  // keeps the session reachable is its own running time.
  InsertSched(s, {.id = "late", .lama = 5400, .day_offset = -24 * 60});

  // Started yesterday at 23:30 for 90 minutes: its time runs into today.
  const std::string yesterday_2330 =
      "to_char(date_trunc('day', " + kNow + ") - interval '30 minutes', 'YYYY-MM-DD HH24:MI:SS')";
  // The subtraction is done in local time; the outer AT TIME ZONE turns the result back into an
  // instant, which created_at needs. Leaving it out would shift the value by the zone's offset.
  const std::string created = "(date_trunc('day', " + kNow + ") - interval '30 minutes') AT TIME ZONE '" + qvtest::Zone() + "'";
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, mulai_ujian, mulai_ujian_shadow, "
       "last_part, transition_state, transition_start, created_at, updated_at) VALUES ('late-1', '" + u.p.id +
       "', 'late', 'bank-all', 1, " + yesterday_2330 + ", " + yesterday_2330 + ", 1, true, 5, " + created + ", " +
       created + ")");
  // 23:30 plus 5400 seconds is 01:00 today. The test does not set the clock, so the session has to
  // be found even when it runs later in the day than that.
  auto inq = s.Get("/api/v1/ujian-peserta/inquiry", u.auth);
  ASSERT_EQ(inq.status, 200) << inq.body;
  EXPECT_EQ(Body(inq)["data"]["status"], 1);
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/release-transition", "", u.auth).status, 200);
  // A boolean selected by itself comes back as "f"; joined to text, as in other checks here, it
  // reads "false".
  EXPECT_EQ(Q(s, "SELECT transition_state FROM siswa_ujians WHERE id = 'late-1'"), "f");
  // Finishing reaches the scoring step instead of "not found".
  Q(s, "UPDATE jadwals SET min_test = 1440");
  EXPECT_EQ(Body(s.Request("POST", "/api/v1/ujian-peserta/finish", "", u.auth))["message"],
            "ujian tidak bisa diselesaikan, waktu pengerjaan belum 1440 menit");

  // Started yesterday at 22:00 for 90 minutes: over before midnight, gone.
  const std::string yesterday_2200 =
      "to_char(date_trunc('day', " + kNow + ") - interval '2 hours', 'YYYY-MM-DD HH24:MI:SS')";
  // Both start columns are moved: 22:00 plus 90 minutes is 23:30, still yesterday. The row keeps
  // its status of running, so the time alone makes the routes treat it as gone.
  Q(s, "UPDATE siswa_ujians SET mulai_ujian = " + yesterday_2200 + ", mulai_ujian_shadow = " + yesterday_2200);
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/release-transition", "", u.auth).status, 500);
  EXPECT_EQ(s.Get("/api/v1/ujian-peserta/inquiry", u.auth).status, 500);

  // Two running sessions of today: every route takes the earliest started.
  InsertSched(s, {.id = "a"});
  InsertSched(s, {.id = "b"});
  // The ids are chosen against the start times: "zz-first" began 20 minutes ago and "aa-second"
  // 10. Choosing by id would pick the wrong session.
  InsertSession(s, "zz-first", u.p.id, "a", 1, 20);
  InsertSession(s, "aa-second", u.p.id, "b", 1, 10);
  // The later session also gets the newer update time, so choosing the one most recently updated
  // would be wrong as well.
  Q(s, "UPDATE siswa_ujians SET transition_state = true, updated_at = now() + interval '1 minute' WHERE id = 'aa-second'");
  Q(s, "UPDATE siswa_ujians SET transition_state = true WHERE id = 'zz-first'");
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/release-transition", "", u.auth).status, 200);
  // The released flag shows which session the route took. The session from yesterday is left out
  // because its flag was cleared earlier.
  EXPECT_EQ(Q(s, "SELECT string_agg(id || '=' || transition_state, ',' ORDER BY id) FROM siswa_ujians WHERE id <> "
                 "'late-1'"),
            "aa-second=true,zz-first=false");
  auto chosen = s.Get("/api/v1/ujian-peserta/inquiry", u.auth);
  EXPECT_EQ(Body(chosen)["data"]["alias"], "Ujian a");

  // A paused schedule hides its running session.
  Q(s, "UPDATE jadwals SET status_ujian = 8 WHERE id = 'a'");
  // With schedule a paused, the same call moves on to the next running session, whose flag was
  // still set.
  EXPECT_EQ(s.Request("POST", "/api/v1/ujian-peserta/release-transition", "", u.auth).status, 200);
  EXPECT_EQ(Q(s, "SELECT transition_state FROM siswa_ujians WHERE id = 'aa-second'"), "f");
}

TEST(UjianFlow, NoStartWhileTheScheduleIsPaused) {
  REQUIRE_DB();
  // The default start of ten minutes ago means the exam can be started as soon as the pupil has
  // enrolled, so only the pause stands in the way.
  PauseDesk d({.id = "j", .lama = 3600});
  const Server& s = d.s;
  const Pupil2& u = d.u;
  ASSERT_EQ(Enroll(s, u, "j").status, 200);
  ASSERT_EQ(Body(s.Get("/api/v1/ujian-peserta/inquiry", u.auth))["data"]["can_start"], true);
  ASSERT_EQ(d.Schedule("pause"), 200);

  // Paused after the inquiry allowed the start: start answers "not found" as
  // the inquiry and the answer sheet do (each with its route's status), and
  // the session stays enrolled.
  for (auto [route, status] : {std::pair{"inquiry", 500}, std::pair{"start", 500}, std::pair{"delta", 400}}) {
    auto r = s.Get(std::string("/api/v1/ujian-peserta/") + route, u.auth);
    EXPECT_EQ(r.status, status) << route;
    EXPECT_EQ(Body(r)["message"], "ujian tidak ditemukan, silakan kembali ke halaman sebelumnya") << route;
  }
  // Status and remaining time are both still 0, so the refused start wrote nothing.
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || sisa_waktu FROM siswa_ujians"), "0 0");

  // Resumed, the exam starts with its whole time.
  ASSERT_EQ(d.Schedule("resume"), 200);
  ASSERT_EQ(Body(s.Get("/api/v1/ujian-peserta/inquiry", u.auth))["data"]["can_start"], true);
  auto st = s.Get("/api/v1/ujian-peserta/start", u.auth);
  ASSERT_EQ(st.status, 200) << st.body;
  // The pause costs the pupil nothing: the session gets the full 3600 seconds when it really
  // starts.
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || sisa_waktu FROM siswa_ujians"), "1 3600");
}

// A session whose start lies 999 s after the pause began (a start that raced
// the pause): the resume moves it to the resume, not by the whole pause, so
// the sheet never shows more than the exam's length and a finish with no
// minimum time is taken.
TEST(UjianFlow, ResumeGivesASessionStartedDuringThePauseNoExtraTime) {
  REQUIRE_DB();
  // Created as paused, since the moment the pause began is written by hand below instead of coming
  // from the pause route.
  PauseDesk d({.id = "j", .status = 8, .lama = 3600, .min_test = 0});
  const Server& s = d.s;
  const Pupil2& u = d.u;
  // One question with its right option, and a bank that asks for one of that kind, so the answer
  // sheet and the scoring have something to work on.
  Q(s, "INSERT INTO soals (id, banksoal_id, tipe_soal, pertanyaan, created_at) VALUES ('q1', 'bank-all', 1, 'Q', "
       "now()); INSERT INTO jawaban_soals (id, soal_id, text_jawaban, correct, label_mark, created_at) VALUES "
       "('o1', 'q1', 'A', true, 'A', now()); UPDATE banksoals SET code01_max = 1 WHERE id = 'bank-all'");
  // The pause began 1999 seconds ago and the session 1000 seconds ago. Adding the whole pause to
  // the start would put it 999 seconds into the future and leave 3600 + 999 = 4599 seconds; moving
  // it to the resume leaves 3600.
  Q(s, "UPDATE jadwals SET paused_at = now() - interval '1999 seconds'");
  const std::string raced = "to_char(" + kNow + " - interval '1000 seconds', 'YYYY-MM-DD HH24:MI:SS')";
  // Written by SQL because the start route refuses while the schedule is paused. The session is
  // given the full time, as a start would do.
  Q(s, "INSERT INTO siswa_ujians (id, peserta_id, jadwal_id, banksoal_id, status_ujian, sisa_waktu, mulai_ujian, "
       "mulai_ujian_shadow, last_part, created_at, updated_at) VALUES ('u1', '" + u.p.id + "', 'j', 'bank-all', 1, "
       "3600, " + raced + ", " + raced + ", 1, now(), now())");

  // The resumed start keeps the fraction of its second: compared with
  // instants that keep theirs.
  const std::string local_now = "SELECT to_char(" + kNow + ", 'YYYY-MM-DD HH24:MI:SS.US')";
  // Read from the database just before and just after the resume, so both limits come from the
  // clock that the test's other times use.
  const std::string before = Q(s, local_now);
  ASSERT_EQ(d.Schedule("resume"), 200);
  const std::string after = Q(s, local_now);
  const std::string shadow = Q(s, "SELECT mulai_ujian_shadow FROM siswa_ujians");
  // Compared as text, which works because the format runs from year to microsecond with fixed
  // widths. A start cut to whole seconds would sort before `before` and fail.
  EXPECT_GE(shadow, before);
  EXPECT_LE(shadow, after);

  auto sheet = s.Get("/api/v1/ujian-peserta/delta", u.auth);
  ASSERT_EQ(sheet.status, 200) << sheet.body;
  EXPECT_LE(Body(sheet)["data"]["detail"]["sisa_waktu"].get<std::int64_t>(), 3600) << sheet.body;
  auto fin = s.Request("POST", "/api/v1/ujian-peserta/finish", "", u.auth);
  ASSERT_EQ(fin.status, 200) << fin.body;
  EXPECT_EQ(Q(s, "SELECT status_ujian || ' ' || (sisa_waktu <= 3600) FROM siswa_ujians"), "3 true");
  // A start in the future would give a negative duration in the result, so the text must not begin
  // with a minus sign. The comparison itself comes back as "t".
  EXPECT_EQ(Q(s, "SELECT left(duration, 1) <> '-' FROM hasil_ujians"), "t");
}

TEST(UjianFlow, ActiveSchedulesFromTheExamCache) {
  REQUIRE_DB();
  // The exam cache is switched on for this server, so a list call may answer from an earlier one.
  Server s(std::map<std::string, std::string>{{"SERVER_CACHE_IN_EXAM_ENABLE", "true"}});
  InsertBanks(s);
  auto u = LoggedIn(s, "C-001");
  ASSERT_FALSE(u.token.empty());
  InsertSched(s, {.id = "first"});
  auto r = s.Get("/api/v1/ujian-peserta/jadwal", u.auth);
  // This first call fills the cache with one schedule. The next schedule goes in through SQL,
  // which the server does not notice.
  ASSERT_EQ(Body(r)["data"].size(), 1u) << r.body;
  // Activated right after a list call: missing until the entry expires.
  InsertSched(s, {.id = "second"});
  r = s.Get("/api/v1/ujian-peserta/jadwal", u.auth);
  ASSERT_EQ(Body(r)["data"].size(), 1u) << r.body;
  EXPECT_EQ(Body(r)["data"][0]["id"], "first");
  // The missing schedule alone could have another cause; the log line confirms that the cache was
  // used.
  EXPECT_NE(s.Stderr().find("schedule-active from cache"), std::string::npos);
}

}  // namespace integration_ujian_flow
