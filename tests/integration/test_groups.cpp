// Groups and their members over HTTP against the real binary: the two-level
// tree, rename and deletion with members, adding members by exam number and
// the two member workbooks.
#include <algorithm>

#include "support/site.hpp"

namespace integration_groups {

using namespace qvtest;

namespace {

// Creates a group and gives its id (looked up by its unique test name).
std::string Group(const Site& s, const std::string& name, const std::string& parent = "",
                  const std::vector<std::string>& children = {}) {
  Data(s.Call("POST", "/api/v1/groups", Json{{"name", name}, {"parent_id", parent}, {"children", children}}));
  return s.Sql("SELECT id FROM groups WHERE name = '" + name + "' ORDER BY created_at DESC LIMIT 1");
}

std::string Members(const Site& s) {
  return s.Sql("SELECT coalesce(string_agg(g.name || ':' || p.no_ujian, ',' ORDER BY g.name COLLATE \"C\", p.no_ujian COLLATE \"C\"), '') FROM "
               "group_members m JOIN groups g ON g.id = m.group_id JOIN pesertas p ON p.id = m.student_id");
}

}  // namespace

TEST(Groups, TreeRenameAndDelete) {
  REQUIRE_DB();
  Site s;
  EXPECT_EQ(Data(s.Call("GET", "/api/v1/groups")), Json::array());

  const std::string x = Group(s, "X", "", {"X-1", "X-2", ""});
  const std::string y = Group(s, "Y");
  const std::string y1 = Group(s, "Y-1", y, {"ignored"});
  const std::string orphan = Group(s, "Orphan", util::NewUUID());
  EXPECT_EQ(s.Sql("SELECT count(*) FROM groups"), "7");  // X + 3 children, Y, Y-1, Orphan

  auto tree = Data(s.Call("GET", "/api/v1/groups"));
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["name"], "X");
  std::vector<std::string> names;
  for (const auto& c : tree[0]["child"]) names.push_back(c["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "X-1", "X-2"}));
  EXPECT_EQ(tree[1]["child"], (Json::array({{{"id", y1}, {"name", "Y-1"}}})));
  auto select = Data(s.Call("GET", "/api/v1/groups-select"));
  EXPECT_EQ(select.size(), 7u);  // the orphan too
  EXPECT_TRUE(std::any_of(select.begin(), select.end(), [&](const Json& g) { return g["id"] == orphan; }));

  // A top group without sub-groups shows an empty "child".
  const std::string z = Group(s, "Z");
  EXPECT_EQ(Data(s.Call("GET", "/api/v1/groups")).back()["child"], Json::array());

  // Rename keeps the parent; unknown ids are not found; a name is required.
  Data(s.Call("PUT", "/api/v1/groups/" + y1, Json{{"name", "Y-satu"}, {"parent_id", z}}));
  EXPECT_EQ(s.Sql("SELECT name || '/' || parent_id FROM groups WHERE id = '" + y1 + "'"), "Y-satu/" + y);
  ExpectFail(s.Call("PUT", "/api/v1/groups/" + util::NewUUID(), Json{{"name", "n"}}), 500, kNotFound);
  ExpectFail(s.Call("DELETE", "/api/v1/groups/" + util::NewUUID()), 500, kNotFound);
  auto invalid = s.Call("POST", "/api/v1/groups", Json{{"name", ""}});
  EXPECT_EQ(invalid.status, 412);
  EXPECT_EQ(Body(invalid)["code"], "12");
  EXPECT_EQ(Body(invalid)["message"], kValidation);
  EXPECT_EQ(s.Call("POST", "/api/v1/groups", Json("{")).status, 400);

  // Deleting a sub-group removes it and its members; deleting a top group
  // removes its sub-groups and all their members.
  const std::string a = s.Peserta("A1"), b = s.Peserta("B1");
  const std::string x1 = s.Sql("SELECT id FROM groups WHERE name = 'X-1'");
  const std::string x2 = s.Sql("SELECT id FROM groups WHERE name = 'X-2'");
  for (const auto& [g, p] : std::vector<std::pair<std::string, std::string>>{{x, a}, {x1, a}, {x2, b}, {y, b}, {y1, a}})
    Data(s.Call("POST", "/api/v1/group-members",
                Json{{"group_id", g}, {"no_ujian", {s.Sql("SELECT no_ujian FROM pesertas WHERE id = '" + p + "'")}}}));
  Data(s.Call("DELETE", "/api/v1/groups/" + y1));
  EXPECT_EQ(Members(s), "X:A1,X-1:A1,X-2:B1,Y:B1");
  EXPECT_EQ(s.Sql("SELECT count(*) FROM groups WHERE id = '" + y + "'"), "1");
  Data(s.Call("DELETE", "/api/v1/groups/" + x));
  EXPECT_EQ(Members(s), "Y:B1");
  EXPECT_EQ(s.Sql("SELECT count(*) FROM groups WHERE name LIKE 'X%' OR name = ''"), "0");
}

TEST(Groups, MembersStoreListAndDelete) {
  REQUIRE_DB();
  Site s;
  const std::string g = Group(s, "Kelas");
  std::vector<std::string> numbers;
  for (int i = 0; i < 40; ++i) {
    numbers.push_back("M" + std::to_string(100 + i));
    s.Peserta(numbers.back());
  }

  // Unknown numbers are skipped; an empty list is nothing to do.
  auto with_unknown = numbers;
  with_unknown.push_back("nobody");
  Data(s.Call("POST", "/api/v1/group-members", Json{{"group_id", g}, {"no_ujian", with_unknown}}));
  Data(s.Call("POST", "/api/v1/group-members", Json{{"group_id", g}, {"no_ujian", Json::array()}}));
  EXPECT_EQ(s.Sql("SELECT count(*) FROM group_members"), "40");

  struct Refusal {
    const char* name;
    Json body;
    int status;
    std::string message;
  } refusals[] = {
      {"already a member", Json{{"group_id", g}, {"no_ujian", {"M100"}}}, 500, "Peserta [Nama M100] sudah masuk ke group"},
      {"group id no uuid4", Json{{"group_id", "kelas"}, {"no_ujian", {"M100"}}}, 412, kValidation},
      {"no numbers", Json{{"group_id", g}}, 412, kValidation},
      {"unknown group", Json{{"group_id", util::NewUUID()}, {"no_ujian", {"M100"}}}, 500, kNotFound},
  };
  for (const auto& r : refusals) {
    auto res = s.Call("POST", "/api/v1/group-members", r.body);
    EXPECT_EQ(res.status, r.status) << r.name << ": " << res.body;
    EXPECT_EQ(Body(res)["message"], r.message) << r.name;
  }
  EXPECT_EQ(s.Sql("SELECT count(*) FROM group_members"), "40");

  // The page: 40 members, 35 a page.
  auto p2 = Data(s.Call("GET", "/api/v1/group-members?group_id=" + g + "&page=2"));
  EXPECT_EQ(p2["data"].size(), 5u);
  EXPECT_EQ(p2["from"], 36);
  EXPECT_EQ(p2["to"], 40);
  EXPECT_EQ(p2["total"], 40);
  auto none = Data(s.Call("GET", "/api/v1/group-members"));
  EXPECT_EQ(none["total"], 0);
  EXPECT_EQ(none["data"], Json::array());

  // A member whose participant is gone shows an empty participant.
  s.Sql("DELETE FROM pesertas WHERE no_ujian = 'M100'");
  auto all = Data(s.Call("GET", "/api/v1/group-members?group_id=" + g + "&perPage=100"))["data"];
  ASSERT_EQ(all.size(), 40u);
  int empty = 0;
  for (const auto& m : all) {
    EXPECT_EQ(m["group_id"], g);
    EXPECT_EQ(m["peserta"]["ava"], "");
    EXPECT_EQ(m["peserta"]["status"], 0);
    if (m["peserta"]["id"] == "") {
      ++empty;
      EXPECT_EQ(m["peserta"]["name"], "");
    } else {
      EXPECT_EQ(m["peserta"]["name"], "Nama " + m["peserta"]["no_ujian"].get<std::string>());
    }
  }
  EXPECT_EQ(empty, 1);

  // Delete by member ids; an empty list is a bare 400.
  Data(s.Call("POST", "/api/v1/group-members/delete", Json{{"id", {all[0]["id"], all[1]["id"], "nope"}}}));
  EXPECT_EQ(s.Sql("SELECT count(*) FROM group_members"), "38");
  EXPECT_EQ(s.Call("POST", "/api/v1/group-members/delete", Json{{"id", Json::array()}}).status, 400);
  EXPECT_EQ(s.Call("POST", "/api/v1/group-members/delete", Json("[")).status, 400);
}

TEST(Groups, MemberWorkbooks) {
  REQUIRE_DB();
  Site s;
  const std::string top = Group(s, "Kelas X", "", {"X-1", "X-2"});
  const std::string x1 = s.Sql("SELECT id FROM groups WHERE name = 'X-1'");
  for (const char* no : {"0101", "0102", "0103"}) s.Peserta(no);
  const std::string target = "/api/v1/group-members/upload-master";

  // Into one group: numbers in B, unknown ones skipped, a second upload adds nothing.
  auto one = Sheet({{"1", "0101"}, {"2", "0102"}, {"3", "0102"}, {"4", "nobody"}});
  Data(s.Upload(target, "master", one, {{"id", x1}}));
  Data(s.Upload(target, "master", one, {{"id", x1}}));
  EXPECT_EQ(Members(s), "X-1:0101,X-1:0102");
  ExpectFail(s.Upload(target, "master", "not even a workbook", {{"id", util::NewUUID()}}), 500, kNotFound);
  ExpectFail(s.Upload(target, "master", Sheet({{"1", "0103"}, {"2"}}), {{"id", x1}}), 500, "Invalid format template");
  EXPECT_EQ(s.Upload(target, "file", one, {{"id", x1}}).status, 400);
  Data(s.Upload(target, "master", Sheet({}), {{"id", x1}}));

  // Into sub-groups by name: names trimmed; a top group or an unknown name fails the whole file.
  struct Refusal {
    std::vector<std::vector<std::string>> rows;
    std::string message;
  } refusals[] = {
      {{{"1", "0103", "X-2"}, {"2", "0101", "Kelas X"}},
       "group [Kelas X] bukan sub-group, field hanya boleh diisi dengan sub-group"},
      {{{"1", "0103", " X-9 "}}, "group [X-9] tidak ditemukan"},
      {{{"1", "0103", "X-2"}, {"2", "0101"}}, "invalid format template"},
  };
  for (const auto& r : refusals) {
    ExpectFail(s.Upload(target, "master", Sheet(r.rows)), 500, r.message);
    EXPECT_EQ(Members(s), "X-1:0101,X-1:0102");
  }
  Data(s.Upload(target, "master", Sheet({{"1", "0103", "  X-2\t"}, {"2", "0101", "X-1"}, {"3", "0102", "X-2"}})));
  EXPECT_EQ(Members(s), "X-1:0101,X-1:0102,X-2:0102,X-2:0103");
  (void)top;
}

}  // namespace integration_groups
