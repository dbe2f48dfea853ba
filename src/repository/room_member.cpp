/*
 * Builds the SQL for the table room_members and turns the rows that come back into RoomMember
 * records. Reads go through the pool and then Many, which passes a query error on or scans the
 * rows. Writes run either on the pool or, in the Tx methods, inside a transaction that the caller
 * opened and must commit. Values travel as numbered parameters and are not pasted into the SQL
 * text.
 */
#include "repository/room_member.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

using domain::RoomMember;

domain::Result<std::vector<RoomMember>> Many(domain::Result<db::Rows> rows) {
  if (!rows.ok()) return rows.err;
  return db::ScanAll<RoomMember>(rows.value);
}

class roomMemberRepository final : public RoomMemberRepository {
 public:
  explicit roomMemberRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<RoomMember>& rows) override {
    return SaveAllRows(*pool_, ctx, "room_members", rows);
  }
  domain::Error SaveAllTx(db::Tx& tx, const std::vector<RoomMember>& rows) override {
    return SaveAllRowsTx(tx, "room_members", rows);
  }
  domain::Result<std::vector<RoomMember>> Find(const domain::Context& ctx, const dto::QueryRoomMember& q) override {
    std::string where;
    db::Params p;
    // Pushes the value first, so the new size of p is its placeholder number. Both filters give "
    // WHERE room_id = $1 AND event_id = $2"; the event alone gives " WHERE event_id = $1"; neither
    // leaves the text empty and reads the whole table.
    auto add = [&](const char* column, const std::string& value) {
      p.push_back(value);
      where += (where.empty() ? " WHERE " : " AND ") + std::string(column) + " = $" + std::to_string(p.size());
    };
    if (!q.RoomId.empty()) add("room_id", q.RoomId);
    if (!q.EventId.empty()) add("event_id", q.EventId);
    return Many(pool_->Query(ctx, Select() + where, p));
  }
  domain::Result<std::vector<RoomMember>> FindByEventAndStudentIds(
      const domain::Context& ctx, const std::string& event_id, const std::vector<std::string>& student_ids) override {
    if (student_ids.empty()) return std::vector<RoomMember>{};
    // The whole list is one array parameter, so the statement text is the same for any number of
    // students. Those without a seat are simply absent from the result.
    return Many(pool_->Query(ctx, Select() + " WHERE event_id = $1 AND student_id = ANY($2::text[])",
                                         {event_id, db::ArrayParam(student_ids)}));
  }
  domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    if (ids.empty()) return {};
    return pool_->Exec(ctx, "DELETE FROM room_members WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}).err;
  }
  domain::Error DeleteAllTx(db::Tx& tx) override { return tx.Exec("DELETE FROM room_members").err; }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<RoomMember>() + " FROM room_members"; }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<RoomMemberRepository> NewRoomMemberRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<roomMemberRepository>(std::move(pool));
}

}  // namespace repository
