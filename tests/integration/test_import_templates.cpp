// Every workbook import fed with a filled-in school template over HTTP: the
// cells are bordered, and bordered empty rows follow the data. Those rows are
// stored cells with nothing in them, so they end the list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/site.hpp"
#include "support/uploads.hpp"
#include "util/ids.hpp"

namespace integration_import_templates {

namespace {

using qvtest::Json;

// One site serves all the cases in turn, so each case counts in a table or under an id that no
// other case fills. The participants case counts only numbers starting with "T-", which leaves out
// S-1 and S-2 stored here.
TEST(ImportTemplates, BorderedEmptyRowsEndTheList) {
  REQUIRE_DB();
  qvtest::Site s;
  s.MasterData("ISL", "IPA");
  s.Peserta("S-1");
  s.Peserta("S-2");
  const std::string top = util::NewUUID(), sub = util::NewUUID(), event = util::NewUUID(), jadwal = util::NewUUID();
  // X-1 is a child of X. The second case names X by its id in the form, while the third sends no
  // id and finds X-1 through the "group" column of the sheet.
  s.Sql("INSERT INTO \"groups\" (id, parent_id, name, created_at) VALUES ('" + top + "', NULL, 'X', now()), ('" + sub +
        "', '" + top + "', 'X-1', now())");
  s.Sql("INSERT INTO events (id, name, created_at, updated_at) VALUES ('" + event + "', 'Term 1', now(), now())");
  s.Sql("INSERT INTO jadwals (id, alias, created_at) VALUES ('" + jadwal + "', 'Ujian', now())");

  struct Case {
    const char* name;
    std::string target, field;
    qvtest::Fields values;
    std::vector<std::vector<std::string>> rows;  // header first
    int width;
    // What the import kept: a count from the database, or from the answer.
    std::function<std::string(const Json& data)> kept;
  };
  // Gives back a closure that runs the query only when called, after the upload. The text is
  // captured by value because the strings built in the table below are temporaries.
  auto count = [&](const std::string& sql) { return [&s, sql](const Json&) { return s.Sql(sql); }; };
  const Case cases[] = {
      {"participants", "/api/v1/pesertas-master", "master", {},
       {{"sesi", "no_ujian", "nama", "password", "jurusan", "agama"},
        {"1", "T-1", "Ani", "pa", "IPA", "ISL"},
        {"1", "T-2", "Budi", "pb", "IPA", "ISL"}},
       6, count("SELECT count(*) FROM pesertas WHERE no_ujian LIKE 'T-%'")},
      {"group members", "/api/v1/group-members/upload-master", "master", {{"id", top}},
       {{"no", "no_ujian"}, {"1", "S-1"}, {"2", "S-2"}},
       2, count("SELECT count(*) FROM group_members WHERE group_id = '" + top + "'")},
      {"members by sub-group", "/api/v1/group-members/upload-master", "master", {},
       {{"no", "no_ujian", "group"}, {"1", "S-1", "X-1"}, {"2", "S-2", "X-1"}},
       3, count("SELECT count(*) FROM group_members WHERE group_id = '" + sub + "'")},
      {"schedule inquiry", "/api/v1/jadwals/inquiry-specific", "file", {},
       {{"no", "no_ujian"}, {"1", "S-1"}, {"2", "S-2"}},
       2, [](const Json& data) { return data["total_data"].dump(); }},
      {"seating", "/api/v1/rooms/upload-master", "master", {{"id", event}},
       {{"no", "ruang", "no_ujian"}, {"1", "R01:Ruang 1", "S-1"}, {"2", "R01:Ruang 1", "S-2"}},
       3, count("SELECT count(*) FROM room_members WHERE event_id = '" + event + "'")},
      {"sessions", "/api/v1/sesi-schedules/upload-master", "master", {{"id", jadwal}},
       {{"sesi", "no_ujian"}, {"1", "S-1"}, {"2", "S-2"}},
       2, count("SELECT count(*) FROM sesi_schedules WHERE jadwal_id = '" + jadwal + "'")},
  };
  // Each sheet has a header and two data rows, so the answer must be 2. A bordered empty row taken
  // for data would raise the count or make the import fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.Upload(c.target, c.field, qvtest::BorderedTemplate(c.rows, c.width, 20), c.values);
    // Both kinds of result compare as text: the database gives "2", and dump() of the JSON number
    // 2 gives "2" as well. EXPECT lets the remaining cases run after a mismatch, and the trace
    // names the case.
    EXPECT_EQ(c.kept(qvtest::Data(r)), "2");
  }
}

}  // namespace

}  // namespace integration_import_templates
