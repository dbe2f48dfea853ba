// Participant, group and member rows through their repositories against the
// real database: the filters, the paging numbers and the empty-list rules the
// later subsystems rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "component/db.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "repository/peserta.hpp"
#include "support/harness.hpp"
#include "util/ids.hpp"

namespace integration_peserta_repository {

namespace {

// Saves known rows through repositories that share one pool, then reads them back and compares
// ids, exam numbers and counts. The tests take their own store and assert exact totals over whole
// tables, so they need to start with no rows. Helpers build participants in memory and store group
// memberships; a participant becomes visible to lookups only after a save call. Save and delete
// calls return an error value that tests true on failure, which is why success is written as
// ASSERT_FALSE or EXPECT_FALSE.
struct Store : qvtest::Store {
  std::shared_ptr<repository::PesertaRepository> pesertas = repository::NewPesertaRepository(pool);
  std::shared_ptr<repository::GroupRepository> groups = repository::NewGroupRepository(pool);
  std::shared_ptr<repository::GroupMemberRepository> members = repository::NewGroupMemberRepository(pool);

  Store() : qvtest::Store("UTC") {}

  // Builds the record without storing it. The password follows from the number, so "1200" gets
  // "pw1200", which the password lookups below depend on. Without a token argument the participant
  // counts as not logged in.
  domain::Peserta Peserta(const std::string& no, std::int64_t status = 1, std::optional<std::string> token = {}) {
    domain::Peserta p;
    p.id = util::NewUUID();
    p.no_ujian = no;
    p.nama = "Nama " + no;
    p.password = "pw" + no;
    p.status = status;
    p.api_token = std::move(token);
    return p;
  }
  // Stores the row at once. A failed ASSERT here returns from this helper only, so the calling
  // test carries on and fails later on its counts.
  void Member(const std::string& group, const std::string& student) {
    domain::GroupMember m{util::NewUUID(), group, student, util::Now(), std::nullopt};
    ASSERT_FALSE(members->SaveAll(ctx, {m}));
  }
};

// Keeps the order of the list, so comparing the result also checks how the repository sorted its
// rows.
std::vector<std::string> Numbers(const std::vector<domain::Peserta>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.no_ujian);
  return out;
}

}  // namespace

TEST(PesertaRepository, LookupsFiltersAndPages) {
  REQUIRE_DB();
  Store s;
  auto a = s.Peserta("0123", 1, std::string(64, 'a'));
  auto b = s.Peserta("1200", 0);
  auto c = s.Peserta("1-2", 1);
  ASSERT_FALSE(s.pesertas->SaveAll(s.ctx, {a, b, c}));

  // Single-row reads: empty record and no error when nothing matches.
  struct Lookup {
    const char* name;
    domain::Result<domain::Peserta> got;
    // An empty string stands for no match, since a lookup that finds nothing returns a record with
    // an empty id.
    std::string want_id;
  } lookups[] = {
      {"by number", s.pesertas->FindByNoUjian(s.ctx, "0123"), a.id},
      {"by number, none", s.pesertas->FindByNoUjian(s.ctx, "123"), ""},
      {"by number and password", s.pesertas->FindByNoUjianAndPassword(s.ctx, "1200", "pw1200"), b.id},
      {"wrong password", s.pesertas->FindByNoUjianAndPassword(s.ctx, "1200", "PW1200"), ""},
      {"by token", s.pesertas->FindByApiToken(s.ctx, std::string(64, 'a')), a.id},
      {"by token, none", s.pesertas->FindByApiToken(s.ctx, std::string(64, 'b')), ""},
      {"by id", s.pesertas->FindById(s.ctx, c.id), c.id},
      {"by id, none", s.pesertas->FindById(s.ctx, "nope"), ""},
  };
  for (const auto& l : lookups) {
    // A missing row must still be ok(); an error here would mean the query itself failed.
    EXPECT_TRUE(l.got.ok()) << l.name << ": " << l.got.err.Text();
    EXPECT_EQ(l.got.value.id, l.want_id) << l.name;
  }

  // The piece "12" matches 0123 and 1200 but not 1-2.
  dto::QueryPeserta q;
  q.NoUjian = "12";
  auto found = s.pesertas->Find(s.ctx, q);
  ASSERT_TRUE(found.ok()) << found.err.Text();
  EXPECT_EQ(Numbers(found.value), (std::vector<std::string>{"0123", "1200"}));

  struct PageCase {
    const char* name;
    dto::QueryPeserta q;
    // Order matters: the rows were saved as 0123, 1200, 1-2, yet 1-2 is expected before 1200, so
    // insertion order would not pass.
    std::vector<std::string> want;
  } pages[] = {
      {"any status", {}, {"0123", "1-2", "1200"}},
      {"blocked only", [] { dto::QueryPeserta q; q.Status = 0; return q; }(), {"1200"}},
      {"logged in, any status", [] { dto::QueryPeserta q; q.FilterLogin = true; return q; }(), {"0123"}},
  };
  for (auto& pc : pages) {
    auto page = s.pesertas->Paginate(s.ctx, pc.q);
    ASSERT_TRUE(page.ok()) << pc.name << ": " << page.err.Text();
    EXPECT_EQ(Numbers(page.value.data), pc.want) << pc.name;
    // The total counts all matches, not the rows on the page; the two agree here because three
    // rows fit on the default page.
    EXPECT_EQ(page.value.total, static_cast<std::int64_t>(pc.want.size())) << pc.name;
  }

  // Nothing matches: empty data, total 0, last page 0, from 1, to 0.
  dto::QueryPeserta none;
  none.NoUjian = "zzz";
  auto empty = s.pesertas->Paginate(s.ctx, none);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.data.empty());
  EXPECT_EQ(empty.value.total, 0);
  EXPECT_EQ(empty.value.last_page, 0);
  EXPECT_EQ(empty.value.from, 1);
  EXPECT_EQ(empty.value.to, 0);

  // Empty lists send nothing and succeed.
  EXPECT_FALSE(s.pesertas->SaveAll(s.ctx, {}));
  EXPECT_TRUE(s.pesertas->FindByIds(s.ctx, {}).value.empty());
  EXPECT_TRUE(s.pesertas->FindByNoUjians(s.ctx, {}).value.empty());

  // A second holder of an exam number is refused by the database.
  auto dup = s.pesertas->Save(s.ctx, s.Peserta("0123"));
  EXPECT_TRUE(repository::IsDuplicateNoUjian(dup)) << dup.Text();

  // Logout by hash.
  EXPECT_FALSE(s.pesertas->SetNullApiToken(s.ctx, std::string(64, 'a')));
  EXPECT_TRUE(s.pesertas->FindByApiToken(s.ctx, std::string(64, 'a')).value.id.empty());
}

TEST(PesertaRepository, GroupFiltersCountEachParticipantOnce) {
  REQUIRE_DB();
  Store s;
  std::vector<domain::Peserta> list;
  for (int i = 0; i < 40; ++i) {
    char no[8];
    // Zero padding gives P000 to P039, so text order equals numeric order and list[3] is P003.
    std::snprintf(no, sizeof no, "P%03d", i);
    list.push_back(s.Peserta(no));
  }
  ASSERT_FALSE(s.pesertas->SaveAll(s.ctx, list));
  // No group rows are saved for these ids, so the group filter has to work from the member rows
  // alone.
  const std::string g1 = util::NewUUID(), g2 = util::NewUUID();
  for (const auto& p : list) {
    s.Member(g1, p.id);
    s.Member(g2, p.id);  // a member of both filtered groups
  }

  dto::QueryPeserta q;
  q.GroupId = {g1, g2};
  // Page 1 with 35 rows a page. The 40 participants have 80 member rows; counting those would give
  // a total of 80 and 3 pages instead of 40 and 2.
  q.pagination = {1, 35};
  auto p1 = s.pesertas->Paginate(s.ctx, q);
  ASSERT_TRUE(p1.ok()) << p1.err.Text();
  EXPECT_EQ(p1.value.data.size(), 35u);
  EXPECT_EQ(p1.value.total, 40);
  EXPECT_EQ(p1.value.last_page, 2);
  EXPECT_EQ(p1.value.from, 1);
  EXPECT_EQ(p1.value.to, 35);
  q.pagination = {2, 35};
  auto p2 = s.pesertas->Paginate(s.ctx, q);
  ASSERT_TRUE(p2.ok());
  EXPECT_EQ(p2.value.data.size(), 5u);
  // The range continues from the first page: (2 - 1) * 35 + 1 = 36, and the 5 remaining rows end
  // at 40.
  EXPECT_EQ(p2.value.from, 36);
  EXPECT_EQ(p2.value.to, 40);

  // Id and GroupId together: only listed members.
  auto outsider = s.Peserta("X001");
  ASSERT_FALSE(s.pesertas->Save(s.ctx, outsider));
  dto::QueryPeserta f;
  f.GroupId = {g1};
  // The outsider exists and is listed by id but has no member row, so it drops out only if both
  // filters must hold.
  f.Id = {list[3].id, outsider.id};
  auto found = s.pesertas->Find(s.ctx, f);
  ASSERT_TRUE(found.ok()) << found.err.Text();
  EXPECT_EQ(Numbers(found.value), (std::vector<std::string>{"P003"}));

  // Whole-table read, delete and restore inside a transaction.
  auto all = s.pesertas->Find(s.ctx, {});
  ASSERT_TRUE(all.ok());
  // The 40 generated participants plus the outsider.
  EXPECT_EQ(all.value.size(), 41u);
  auto backup_members = s.members->Find(s.ctx);
  ASSERT_TRUE(backup_members.ok());
  EXPECT_EQ(backup_members.value.size(), 80u);
  {
    auto tx = s.pool->Begin(s.ctx);
    ASSERT_TRUE(tx.ok());
    // Deleting comes before saving because the restored rows carry their old ids and exam numbers,
    // which would collide with rows still present. The lists read above are the only copy to
    // restore from.
    EXPECT_FALSE(s.pesertas->DeleteAllTx(s.ctx, tx.value));
    EXPECT_FALSE(s.members->DeleteAllTx(s.ctx, tx.value));
    EXPECT_FALSE(s.pesertas->SaveAllTx(s.ctx, tx.value, all.value));
    EXPECT_FALSE(s.members->SaveAllTx(s.ctx, tx.value, backup_members.value));
    EXPECT_FALSE(tx.value.Commit());
  }
  EXPECT_EQ(s.pesertas->Find(s.ctx, {}).value.size(), 41u);
  EXPECT_EQ(s.members->Find(s.ctx).value.size(), 80u);
}

TEST(GroupRepository, TreeReadsAndMemberPage) {
  REQUIRE_DB();
  Store s;
  auto t0 = util::Now();
  domain::Group top{util::NewUUID(), std::nullopt, "Kelas X", t0, std::nullopt};
  // Creation times one second apart make the oldest-first order certain. The save below passes
  // sub, other, top, so the expected order cannot come from insertion, and a child may precede its
  // parent in the list.
  domain::Group sub{util::NewUUID(), top.id, "X-1", t0 + std::chrono::seconds(1), std::nullopt};
  domain::Group other{util::NewUUID(), std::string(), "Lain", t0 + std::chrono::seconds(2), std::nullopt};
  ASSERT_FALSE(s.groups->SaveAll(s.ctx, {sub, other, top}));

  auto all = s.groups->Find(s.ctx);
  ASSERT_TRUE(all.ok()) << all.err.Text();
  ASSERT_EQ(all.value.size(), 3u);
  EXPECT_EQ(all.value[0].id, top.id);  // oldest first
  EXPECT_FALSE(all.value[0].parent_id.has_value());
  EXPECT_TRUE(all.value[2].IsTop());   // "" counts as a top group
  EXPECT_EQ(s.groups->FindByParentId(s.ctx, top.id).value.size(), 1u);
  EXPECT_EQ(s.groups->FindByName(s.ctx, "X-1").value.id, sub.id);
  // Names are matched with case, so "x-1" does not find "X-1".
  EXPECT_TRUE(s.groups->FindByName(s.ctx, "x-1").value.id.empty());
  EXPECT_TRUE(s.groups->FindById(s.ctx, "nope").value.id.empty());
  EXPECT_EQ(s.groups->FindByIds(s.ctx, {top.id, sub.id}).value.size(), 2u);

  auto p = s.Peserta("1001");
  ASSERT_FALSE(s.pesertas->Save(s.ctx, p));
  s.Member(sub.id, p.id);
  EXPECT_EQ(s.members->FindByStudentIdAndGroupId(s.ctx, p.id, sub.id).value.student_id, p.id);
  // Membership is not inherited: belonging to the subgroup does not make the student a member of
  // its parent.
  EXPECT_TRUE(s.members->FindByStudentIdAndGroupId(s.ctx, p.id, top.id).value.id.empty());
  EXPECT_EQ(s.members->FindByStudentId(s.ctx, p.id).value.size(), 1u);

  dto::QueryGroupMember q;
  q.GroupId = sub.id;
  auto page = s.members->Paginate(s.ctx, q);
  ASSERT_TRUE(page.ok()) << page.err.Text();
  EXPECT_EQ(page.value.total, 1);
  // An empty group id matches no members rather than lifting the filter; one member row exists,
  // yet the total is 0.
  q.GroupId = "";
  EXPECT_EQ(s.members->Paginate(s.ctx, q).value.total, 0);

  {
    auto tx = s.pool->Begin(s.ctx);
    ASSERT_TRUE(tx.ok());
    // Groups and their members are removed by separate calls with the same ids, and one commit
    // keeps the two tables in step.
    EXPECT_FALSE(s.groups->DeleteByIdsTx(s.ctx, tx.value, {top.id, sub.id}));
    EXPECT_FALSE(s.members->DeleteByGroupIdsTx(s.ctx, tx.value, {top.id, sub.id}));
    EXPECT_FALSE(tx.value.Commit());
  }
  // Only the group "Lain" is left, as it was not in the deleted ids.
  EXPECT_EQ(s.groups->Find(s.ctx).value.size(), 1u);
  EXPECT_TRUE(s.members->Find(s.ctx).value.empty());
}

}  // namespace integration_peserta_repository
