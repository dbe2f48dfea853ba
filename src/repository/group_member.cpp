/*
 * Stores which student belongs to which group, one row per membership. Lookups work from either
 * side, by student or by group, and the group side is read in pages. Plain calls use the shared
 * pool, while the Tx calls work on the caller's transaction and leave its commit to the caller.
 * List and Select are shared by the reads that return several rows, including the page query.
 */
#include "repository/group_member.hpp"

#include "component/db.hpp"
#include "component/paginate.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

// Passed to the save helpers and the page query; the handwritten SQL repeats the name, so the two
// must agree.
constexpr std::string_view kGroupMemberTable = "group_members";

class groupMemberRepository final : public GroupMemberRepository {
 public:
  explicit groupMemberRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM group_members").err;
  }

  // Removes the memberships and leaves the groups themselves alone. Taking the transaction lets a
  // caller delete both together.
  domain::Error DeleteByGroupIdsTx(const domain::Context&, db::Tx& tx,
                                   const std::vector<std::string>& group_ids) override {
    if (group_ids.empty()) return {};
    return tx.Exec("DELETE FROM group_members WHERE group_id = ANY($1::text[])", {db::ArrayParam(group_ids)}).err;
  }

  // These are ids of membership rows, not of students or groups.
  domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    if (ids.empty()) return {};
    return pool_->Exec(ctx, "DELETE FROM group_members WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}).err;
  }

  domain::Result<std::vector<domain::GroupMember>> Find(const domain::Context& ctx) override {
    return List(ctx, Select(), {});
  }

  // Gives one row for each membership of the student, in no set order, and an empty list when
  // there are none.
  domain::Result<std::vector<domain::GroupMember>> FindByStudentId(const domain::Context& ctx,
                                                                   const std::string& student_id) override {
    return List(ctx, Select() + " WHERE student_id = $1", db::P(student_id));
  }

  domain::Result<domain::GroupMember> FindByStudentIdAndGroupId(const domain::Context& ctx,
                                                                const std::string& student_id,
                                                                const std::string& group_id) override {
    // The parameters are bound as group then student, the reverse of the method's arguments. Both
    // are strings, so the compiler would not notice a swap.
    auto rows = pool_->Query(ctx, Select() + " WHERE group_id = $1 AND student_id = $2 LIMIT 1",
                             db::P(group_id, student_id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::GroupMember{};
    return db::Scan<domain::GroupMember>(rows.value, 0);
  }

  // The filter text and its parameter go in separately from the SELECT, and $1 must stay the group
  // id. Sorting by id after created_at gives equal times a fixed order, so a row doesn't repeat or
  // vanish between pages of unchanged data. With an offset of 20 and 7 rows on the page, "to" is
  // 27.
  domain::Result<dto::Pagination<domain::GroupMember>> Paginate(const domain::Context& ctx,
                                                                const dto::QueryGroupMember& q) override {
    auto w = dto::PageWindow::Of(q.pagination.page, q.pagination.perPage);
    return db::PageQuery<domain::GroupMember>(
        *pool_, ctx, Select(), kGroupMemberTable, " WHERE group_id = $1", " ORDER BY created_at DESC, id ASC",
        db::P(q.GroupId), w, dto::ToRule::kOffsetPlusRows,
        [&](const std::string& sql, const db::Params& p) { return List(ctx, sql, p); });
  }

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::GroupMember>& list) override {
    return SaveAllRows(*pool_, ctx, kGroupMemberTable, list);
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::GroupMember>& list) override {
    return SaveAllRowsTx(tx, kGroupMemberTable, list);
  }

  // Writes a single membership on the caller's transaction; a database error, such as a broken
  // constraint, is returned for the caller to roll back on.
  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::GroupMember& m) override {
    auto [sql, params] = db::InsertStatement(kGroupMemberTable, m);
    return tx.Exec(sql, params).err;
  }

 private:
  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::GroupMember>() + " FROM group_members";
  }

  // Runs on the pool and not on a transaction, so reads made through it don't see a caller's
  // uncommitted writes.
  domain::Result<std::vector<domain::GroupMember>> List(const domain::Context& ctx, const std::string& sql,
                                                        const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::GroupMember>(rows.value);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

// The concrete class is private to this source file, so this is how other code obtains an
// instance.
std::shared_ptr<GroupMemberRepository> NewGroupMemberRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<groupMemberRepository>(std::move(pool));
}

}  // namespace repository
