// Exam rooms, seating workbooks and participant cards over HTTP against the
// real binary.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness.hpp"
#include "support/uploads.hpp"
#include "util/ids.hpp"

namespace integration_room {

namespace {

using Json = nlohmann::json;
using qvtest::Headers;
using Rows = std::vector<std::vector<std::string>>;

// Expected when the event id is unknown or absent. The upload and the student cards both answer
// that with status 500, not 404.
const char* kNotFound = "Data yang diminta tidak ditemukan";
// Expected when a row after the header cannot be used: its room cell has no colon, or it has no
// third cell for the exam number.
const char* kInvalidTemplate =
    "Format excel tidak sesuai dengan yang diminta, pastikan jumlah kolom sesuai dan memiliki format yang benar di "
    "tiap tiap column";

using qvtest::Body;
using qvtest::Data;

// Stands for an empty cell inside a row. The seating test puts it in columns B and C to reach the
// point where reading stops.
const std::string& kBlank = qvtest::kBlankCell;

std::string Workbook(const Rows& rows) { return qvtest::WorkbookRows(rows); }

// Running server plus a signed-in admin, with helpers that write rows straight into its database.
// The tests rely on starting without rooms, seats or pupils, so each builds its own and shares
// nothing with the others.
struct Fixture {
  qvtest::Server s;
  // Must stay below the server: members are initialised in declaration order, and this one needs
  // the server's database.
  qvtest::Admin evil = qvtest::CreateAdmin(s.Database(), "EVIL");

  // Results are compared as text, so a count is checked against "5" and not 5.
  std::string Sql(const std::string& q) const { return qvtest::Sql(s.Database(), q); }

  // Sends the admin's credentials and a JSON content type whatever the method, and hands back the
  // raw response. Callers either read the status themselves or pass it to Data or ExpectFail.
  qvtest::HttpResponse Req(const std::string& method, const std::string& target, const std::string& body = "") const {
    Headers h = evil.Auth();
    h.emplace_back("Content-Type", "application/json");
    return s.Request(method, target, body, h);
  }

  // The name is joined into the SQL text as it stands, so it must not contain a single quote. The
  // same holds for the other insert helpers below.
  std::string Event(const std::string& name) const {
    std::string id = util::NewUUID();
    Sql("INSERT INTO events (id, name, created_at, updated_at) VALUES ('" + id + "','" + name + "', now(), now())");
    return id;
  }

  // Name and password follow from the exam number: "A-001" gives "Nama A-001" and "pw-A-001",
  // which the card test expects back. An empty ava is stored as NULL, not as an empty string.
  std::string Peserta(const std::string& no, int status = 1, const std::string& ava = "") const {
    std::string id = util::NewUUID();
    Sql("INSERT INTO pesertas (id, no_ujian, nama, password, status, ava) VALUES ('" + id + "','" + no + "','Nama " +
        no + "','pw-" + no + "'," + std::to_string(status) + "," + (ava.empty() ? "NULL" : "'" + ava + "'") + ")");
    return id;
  }

  std::string Room(const std::string& code, const std::string& name) const {
    std::string id = util::NewUUID();
    Sql("INSERT INTO rooms (id, code, name) VALUES ('" + id + "','" + code + "','" + name + "')");
    return id;
  }

  // Ids are not checked here. Tests pass a random room or student id to get a seat that points at
  // nothing, which works only as long as the table accepts ids without a matching row.
  std::string Seat(const std::string& event, const std::string& room, const std::string& student) const {
    std::string id = util::NewUUID();
    Sql("INSERT INTO room_members (id, event_id, room_id, student_id, created_at) VALUES ('" + id + "','" + event +
        "','" + room + "','" + student + "', now())");
    return id;
  }

  // Rooms as "code=name" in code order, and seats as "event:code:exam number" sorted.
  std::string Rooms() const { return Sql("SELECT string_agg(code || '=' || name, ',' ORDER BY code) FROM rooms"); }
  // Left joins keep a seat whose room or pupil is missing and show the gap as "?", so a stray seat
  // cannot hide. Duplicate seats appear twice. With no seats the aggregate is NULL, which the
  // tests read as "".
  std::string Seats() const {
    return Sql(
        "SELECT string_agg(seat, ',' ORDER BY seat) FROM (SELECT m.event_id || ':' || COALESCE(r.code, '?') || ':' || "
        "COALESCE(p.no_ujian, '?') AS seat FROM room_members m LEFT JOIN rooms r ON r.id = m.room_id "
        "LEFT JOIN pesertas p ON p.id = m.student_id) s");
  }

  // The event id travels in values as an ordinary form field, beside the file. The part name can
  // be changed to test a file sent under the wrong name.
  qvtest::HttpResponse Upload(const std::string& bytes, const qvtest::Fields& values,
                              const std::string& field = "master") const {
    return qvtest::PostFile(s, "/api/v1/rooms/upload-master", evil.Auth(), field, "m.xlsx", bytes, values);
  }
};

// The steps share one database and build on each other: the refusals come first, while R09 is the
// only room, so anything they wrote would show up. The accepted uploads follow, and the last count
// includes the seats of the one before.
TEST(Rooms, SeatingWorkbook) {
  REQUIRE_DB();
  Fixture f;
  const std::string ev = f.Event("Term 1");
  f.Peserta("A-001");
  f.Peserta("A-002");
  f.Room("R09", "Old name");
  const Rows header = {{"no", "ruang", "no_ujian"}};
  // Takes the rows by value, so the header goes into a copy and the caller's list is left alone.
  auto with_header = [&](Rows rows) {
    rows.insert(rows.begin(), header.begin(), header.end());
    return Workbook(rows);
  };

  // A header alone is nothing to do.
  Data(f.Upload(with_header({}), {{"id", ev}}));
  EXPECT_EQ(f.Rooms(), "R09=Old name");

  // Refused uploads write nothing, whatever row the fault is on.
  struct Refused {
    const char* name;
    std::string bytes;
    std::string event;
    std::string message;  // "" : the reader's own text
  };
  // The two template cases put a good row before the bad one. If rows were stored as they were
  // read, R05 would already exist by the time the second row is refused.
  const std::vector<Refused> refused = {
      {"name without a colon", with_header({{"1", "R05:Good", "A-001"}, {"2", "Bad", "A-002"}}), ev,
       kInvalidTemplate},
      {"short row", with_header({{"1", "R05:Good", "A-001"}, {"2", "R06:Short"}}), ev, kInvalidTemplate},
      {"unknown event", with_header({{"1", "R05:Good", "A-001"}}), util::NewUUID(), kNotFound},
      {"no event id", with_header({{"1", "R05:Good", "A-001"}}), "", kNotFound},
      {"not a workbook", "just text", ev, ""},
  };
  for (auto& c : refused) {
    std::vector<std::pair<std::string, std::string>> values;
    // Leaves the field out altogether for the case without an event, instead of sending it empty.
    if (!c.event.empty()) values.emplace_back("id", c.event);
    ExpectFail(f.Upload(c.bytes, values), 500, c.message, c.name);
    EXPECT_EQ(f.Rooms(), "R09=Old name") << c.name;
    EXPECT_EQ(f.Seats(), "") << c.name;
  }
  // Rows and event are valid here, so the part name alone causes the refusal, and it is a 400
  // where the cases above give 500.
  EXPECT_EQ(f.Upload(with_header({{"1", "R05:Good", "A-001"}}), {{"id", ev}}, "other").status, 400);

  // Codes and names split at the colon; an existing room keeps its name; an
  // unknown exam number seats nobody; a pupil listed twice gets two seats;
  // rows after one whose B and C are empty are not read.
  Data(f.Upload(with_header({{"1", "R01:Lab 1", "A-001"},
                             {"2", "R02:Lab:1", "A-002"},
                             {"3", "R01:Other name", "A-002"},
                             {"4", "R09:New name", "A-001"},
                             {"5", "R03:Nobody", "NOPE"},
                             {"6", kBlank, kBlank},
                             {"7", "R04:Unread", "A-001"}}),
                {{"id", ev}}));
  // "R02:Lab:1" yields the name "Lab": what follows a second colon is dropped. R03 is created
  // although its pupil is unknown, R01 keeps the name from its first row, and R04 is missing
  // because reading stopped at row 6.
  EXPECT_EQ(f.Rooms(), "R01=Lab 1,R02=Lab,R03=Nobody,R09=Old name");
  // Both pupils hold two seats: A-001 in R01 and R09, A-002 in R02 and R01. The event prefix is
  // the same throughout, so the text sorts by room code and then by exam number.
  EXPECT_EQ(f.Seats(), ev + ":R01:A-001," + ev + ":R01:A-002," + ev + ":R02:A-002," + ev + ":R09:A-001");

  // The same file again keeps the seats already stored and adds its own.
  Data(f.Upload(with_header({{"1", "R01:Lab 1", "A-001"}}), {{"id", ev}}));
  // Four seats from the previous upload plus one new one. A-001 was already seated in R01 for this
  // event, so a repeated seat is added and not merged.
  EXPECT_EQ(f.Sql("SELECT count(*) FROM room_members WHERE event_id = '" + ev + "'"), "5");
}

TEST(Rooms, SeatingWorkbookIsStoredWhole) {
  REQUIRE_DB();
  Fixture f;
  const std::string ev = f.Event("Term 1");
  f.Peserta("A-001");
  // R07 does not exist yet, so the upload has to create a room before it can seat anyone.
  auto file = Workbook({{"no", "ruang", "no_ujian"}, {"1", "R07:New room", "A-001"}});

  // A seat insert that fails takes the rooms created on the way with it.
  f.Sql("CREATE FUNCTION refuse_seat() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no seats'; END $$");
  // Blocks seats but not rooms, so the upload fails at the seat insert. The empty room list
  // checked below then shows that R07 was not kept.
  f.Sql("CREATE TRIGGER refuse_seat BEFORE INSERT ON room_members FOR EACH ROW EXECUTE FUNCTION refuse_seat()");
  ExpectFail(f.Upload(file, {{"id", ev}}), 500, "");
  EXPECT_EQ(f.Rooms(), "");
  // Has to go before the parallel uploads, which need their seat inserts to succeed.
  f.Sql("DROP TRIGGER refuse_seat ON room_members");

  // Uploads at the same time that bring the same new codes all succeed and
  // share one room per code. A slow room insert makes them overlap.
  f.Sql("CREATE FUNCTION slow_room() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.2); "
        "RETURN NEW; END $$");
  f.Sql("CREATE TRIGGER slow_room BEFORE INSERT ON rooms FOR EACH ROW EXECUTE FUNCTION slow_room()");
  // A-001 exists already; with A-002 to A-004 added, the four rows below each find a pupil and
  // give a seat.
  for (int i = 2; i <= 4; ++i) f.Peserta("A-00" + std::to_string(i));
  // C1 occurs twice and the codes are not in order, so a room has to be matched by code within one
  // file as well as between uploads.
  auto many = Workbook({{"no", "ruang", "no_ujian"},
                        {"1", "C3:Three", "A-001"},
                        {"2", "C1:One", "A-002"},
                        {"3", "C2:Two", "A-003"},
                        {"4", "C1:One", "A-004"}});
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated. The values are read only after the joins.
  std::vector<int> status(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < status.size(); ++i)
    threads.emplace_back([&, i] { status[i] = f.Upload(many, {{"id", ev}}).status; });
  for (auto& t : threads) t.join();
  for (int st : status) EXPECT_EQ(st, 200);
  EXPECT_EQ(f.Rooms(), "C1=One,C2=Two,C3=Three");
  // Six uploads of four rows give 24 seats. The inner join drops a seat whose room row is missing,
  // so the full count also proves that no upload kept the id of a room that was never stored.
  EXPECT_EQ(f.Sql("SELECT count(*) FROM room_members m JOIN rooms r ON r.id = m.room_id"), "24");
}

TEST(Rooms, ListUpdateSeatsAndRemoval) {
  REQUIRE_DB();
  Fixture f;
  EXPECT_EQ(Data(f.Req("GET", "/api/v1/rooms")), Json::array());

  const std::string r1 = f.Room("R01", "Lab 1"), r2 = f.Room("R02", "Aula"), r3 = f.Room("R03", "Zeta");
  auto list = Data(f.Req("GET", "/api/v1/rooms"));
  ASSERT_EQ(list.size(), 3u);
  // R02 comes first because the list is ordered by name: Aula, Lab 1, Zeta. By code, R01 would
  // lead.
  EXPECT_EQ(list[0], (Json{{"id", r2}, {"code", "R02"}, {"name", "Aula"}}));
  EXPECT_EQ(list[2]["name"], "Zeta");

  // Rename and recode; the later entry of an id wins; unknown ids and an
  // empty list change nothing.
  Data(f.Req("PATCH", "/api/v1/rooms",
             Json{{"rooms",
                   {{{"id", r1}, {"code", "X"}, {"name", "first"}},
                    {{"id", "nope"}, {"code", "N"}, {"name", "N"}},
                    {{"id", r1}, {"code", "L1"}, {"name", "Lab One"}}}}}
                 .dump()));
  // Neither "X" from the earlier entry nor "N" from the unknown id is left behind; an update does
  // not create rooms.
  EXPECT_EQ(f.Rooms(), "L1=Lab One,R02=Aula,R03=Zeta");
  Data(f.Req("PATCH", "/api/v1/rooms", R"({"rooms":[]})"));
  Data(f.Req("PATCH", "/api/v1/rooms", R"({"rooms":[{"id":"nope","code":"Q","name":"Q"}]})"));
  EXPECT_EQ(f.Req("PATCH", "/api/v1/rooms", "not json").status, 422);
  EXPECT_EQ(f.Rooms(), "L1=Lab One,R02=Aula,R03=Zeta");

  // A code that another room holds fails the whole update, and says so.
  ExpectFail(f.Req("PATCH", "/api/v1/rooms",
                   Json{{"rooms",
                         {{{"id", r2}, {"code", "R02"}, {"name", "Renamed"}},
                          {{"id", r3}, {"code", "L1"}, {"name", "Zeta"}}}}}
                       .dump()),
             500, "");
  // The rename of R02 was valid by itself and came first in the list, yet R02 is still "Aula": the
  // update is applied whole or not at all.
  EXPECT_EQ(f.Rooms(), "L1=Lab One,R02=Aula,R03=Zeta");

  // Seats by room, by event, both or neither; a seat whose pupil is gone is left out.
  const std::string e1 = f.Event("E1"), e2 = f.Event("E2");
  // The first pupil gets a picture and status 1 on purpose, so that the seat answer below can be
  // told apart from the stored row.
  const std::string p1 = f.Peserta("A-001", 1, "zub-photo-student/a.png"), p2 = f.Peserta("A-002");
  const std::string s1 = f.Seat(e1, r1, p1), s2 = f.Seat(e1, r2, p2), s3 = f.Seat(e2, r1, p1);
  // The student id is random, so no pupil matches. The id of this seat is not kept, as no answer
  // should contain it; it comes up again in the final count.
  f.Seat(e1, r1, util::NewUUID());
  // Sorts the ids because they are random UUIDs and the order of the answer is not under test.
  // Expected lists go through the sorted helper for the same reason.
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    auto seats = Data(f.Req("GET", "/api/v1/room-members" + query));
    for (auto& m : seats) out.push_back(m["id"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(ids(""), sorted({s1, s2, s3}));
  EXPECT_EQ(ids("?roomId=" + r1), sorted({s1, s3}));
  EXPECT_EQ(ids("?eventId=" + e1), sorted({s1, s2}));
  EXPECT_EQ(ids("?roomId=" + r1 + "&eventId=" + e1), std::vector<std::string>{s1});
  // An unknown event is an empty list here, not an error as it is for the student cards.
  EXPECT_EQ(Data(f.Req("GET", "/api/v1/room-members?eventId=none")), Json::array());
  auto one = Data(f.Req("GET", "/api/v1/room-members?roomId=" + r1 + "&eventId=" + e1))[0];
  // The seat answer does not carry the stored picture or status: ava is "" and status is 0,
  // although this pupil has a picture and status 1.
  EXPECT_EQ(one, (Json{{"id", s1},
                       {"room_id", r1},
                       {"event_id", e1},
                       {"peserta", {{"id", p1}, {"name", "Nama A-001"}, {"no_ujian", "A-001"}, {"ava", ""}, {"status", 0}}}}));

  // Removal by ids joined with commas; ids that match nothing (quotes
  // included) are ignored.
  Data(f.Req("DELETE", "/api/v1/room-members/" + s1 + ",it's-not-there"));
  EXPECT_EQ(ids(""), sorted({s2, s3}));
  Data(f.Req("DELETE", "/api/v1/room-members/" + s2 + "," + s3));
  // The row left over is the seat without a pupil: hidden from the list, but still in the table.
  EXPECT_EQ(f.Sql("SELECT count(*) FROM room_members"), "1");
}

TEST(StudentCards, PageOfAnEvent) {
  REQUIRE_DB();
  Fixture f;
  const std::string ev = f.Event("Term 1"), other = f.Event("Term 2");
  // The last argument is JSON text listing the start time of each session, separate from mulai,
  // the start of the schedule itself.
  auto schedule = [&](const std::string& event, const std::string& alias, const std::string& tanggal,
                      const std::string& mulai, const std::string& mulai_sesi) {
    std::string id = util::NewUUID();
    f.Sql("INSERT INTO jadwals (id, alias, tanggal, mulai, event_id, mulai_sesi, created_at) VALUES ('" + id + "','" +
          alias + "','" + tanggal + "','" + mulai + "','" + event + "','" + mulai_sesi + "', now())");
    return id;
  };
  // Sessions count from 1: session 2 of ["08:00","10:30"] is shown as "10:30". Numbers outside the
  // list are stored all the same and give an empty time on the card.
  auto session = [&](const std::string& jadwal, const std::string& student, int sesi) {
    f.Sql("INSERT INTO sesi_schedules (id, jadwal_id, sesi, student_id, created_at) VALUES ('" + util::NewUUID() +
          "','" + jadwal + "'," + std::to_string(sesi) + ",'" + student + "', now())");
  };
  const std::string late = schedule(ev, "Math", "2026-05-02", "10:00", R"(["07:30"])");
  const std::string early = schedule(ev, "Physics", "2026-05-02", "07:00", R"(["08:00","10:30"])");
  // Has no usable date, start or session times. The card must still list it, with the date text
  // unchanged and the time empty.
  const std::string odd = schedule(ev, "Odd", "someday", "", "null");
  schedule(other, "Elsewhere", "2026-05-01", "07:00", R"(["07:00"])");

  const std::string top = util::NewUUID(), sub = util::NewUUID();
  f.Sql("INSERT INTO \"groups\" (id, parent_id, name) VALUES ('" + top + "', NULL, 'X'), ('" + sub + "','" + top +
        "','X-1')");
  const std::string p1 = f.Peserta("A-001", 1, "zub-photo-student/a.png");
  const std::string p2 = f.Peserta("A-002", 0);  // blocked pupils get cards too
  const std::string p3 = f.Peserta("A-003");
  // The first pupil is in the sub-group, the third directly in the top group and the second in
  // neither, which is what the group filters below tell apart.
  f.Sql("INSERT INTO group_members (id, group_id, student_id) VALUES ('" + util::NewUUID() + "','" + sub + "','" + p1 +
        "'), ('" + util::NewUUID() + "','" + top + "','" + p3 + "')");
  session(late, p1, 1);
  session(early, p1, 2);
  session(odd, p1, 1);
  session(late, p2, 2);  // session 2 of a one-session schedule: no time
  session(early, p3, 0);
  const std::string r1 = f.Room("R01", "Lab 1");
  f.Seat(ev, r1, p1);
  f.Seat(ev, util::NewUUID(), p2);  // its room no longer exists
  // Serves two checks: the seat must not show on this pupil's card for the first event, yet the
  // room filter must still find the pupil there.
  f.Seat(other, r1, p3);

  auto cards = Data(f.Req("GET", "/api/v1/events/" + ev + "/student-cards"));
  EXPECT_EQ(cards["total"], 3);
  EXPECT_EQ(cards["per_page"], 35);
  ASSERT_EQ(cards["data"].size(), 3u);
  const Json& c1 = cards["data"][0];
  EXPECT_EQ(c1["student"], (Json{{"id", p1},
                                 {"no_ujian", "A-001"},
                                 {"ruang", "(R01)Lab 1"},
                                 {"password", "pw-A-001"},
                                 {"name", "Nama A-001"},
                                 {"ava", "http://127.0.0.1:" + std::to_string(f.s.Port()) +
                                             "/wormhole/zub-photo-student/a.png"}}));
  // Order follows the start of the schedule, not the time shown: Physics (07:00) precedes Math
  // (10:00) although their sessions print as 10:30 and 07:30. The one without a start comes first.
  EXPECT_EQ(c1["schedules"],
            (Json{{{"id", odd}, {"sesi", 1}, {"alias", "Odd"}, {"time", ""}, {"date", "someday"}},
                  {{"id", early}, {"sesi", 2}, {"alias", "Physics"}, {"time", "10:30"}, {"date", "2026-05-02"}},
                  {{"id", late}, {"sesi", 1}, {"alias", "Math"}, {"time", "07:30"}, {"date", "2026-05-02"}}}));
  const Json& c2 = cards["data"][1];
  EXPECT_EQ(c2["student"]["no_ujian"], "A-002");
  EXPECT_EQ(c2["student"]["ruang"], "");
  EXPECT_EQ(c2["student"]["ava"], "");
  EXPECT_EQ(c2["schedules"],
            (Json{{{"id", late}, {"sesi", 2}, {"alias", "Math"}, {"time", ""}, {"date", "2026-05-02"}}}));
  const Json& c3 = cards["data"][2];
  EXPECT_EQ(c3["student"]["ruang"], "");  // seated for another event only
  EXPECT_EQ(c3["schedules"][0]["time"], "");  // session 0

  // An event without schedules: every card, none with a schedule.
  auto bare = Data(f.Req("GET", "/api/v1/events/" + other + "/student-cards?perPage=2&page=2"));
  // Three cards at two per page leave one for page 2, so from and to are both 3 and last_page is
  // 2.
  EXPECT_EQ(bare["from"], 3);
  EXPECT_EQ(bare["to"], 3);
  EXPECT_EQ(bare["last_page"], 2);
  ASSERT_EQ(bare["data"].size(), 1u);
  // This is A-003, whose seat belongs to this event. The session the pupil has under the first
  // event must not appear.
  EXPECT_EQ(bare["data"][0]["student"]["ruang"], "(R01)Lab 1");
  EXPECT_EQ(bare["data"][0]["schedules"], Json::array());

  // Filters: a top group reaches its sub-groups; a room lists pupils seated
  // there in any event.
  auto numbers = [&](const std::string& query) {
    std::vector<std::string> out;
    auto page = Data(f.Req("GET", "/api/v1/events/" + ev + "/student-cards" + query));
    for (auto& c : page["data"]) out.push_back(c["student"]["no_ujian"]);
    return out;
  };
  EXPECT_EQ(numbers("?groupId=" + top), (std::vector<std::string>{"A-001", "A-003"}));
  EXPECT_EQ(numbers("?groupId=" + sub), (std::vector<std::string>{"A-001"}));
  EXPECT_EQ(numbers("?roomId=" + r1), (std::vector<std::string>{"A-001", "A-003"}));
  // Two filters narrow each other: A-003 sits in the room but is not in the sub-group, so it drops
  // out.
  EXPECT_EQ(numbers("?roomId=" + r1 + "&groupId=" + sub), (std::vector<std::string>{"A-001"}));

  ExpectFail(f.Req("GET", "/api/v1/events/" + util::NewUUID() + "/student-cards"), 500, kNotFound);
}

}  // namespace

}  // namespace integration_room
