/*
 * Reads and writes table "rooms", either on the pool or inside a caller's transaction. Reads share
 * the Select text and pass their query outcome to Many for lists or One for a single record, so
 * errors and missing rows are handled in one place. Both updates share one statement.
 */
#include "repository/room.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

using domain::Room;

// Takes the query outcome directly, so a finder can wrap its Query call in one expression, whether
// it came from the pool or a transaction.
template <class T>
domain::Result<std::vector<T>> Many(domain::Result<db::Rows> rows) {
  if (!rows.ok()) return rows.err;
  return db::ScanAll<T>(rows.value);
}

class roomRepository final : public RoomRepository {
 public:
  explicit roomRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const Room& r) override {
    auto [sql, p] = db::InsertStatement("rooms", r);
    return pool_->Exec(ctx, sql, p).err;
  }
  domain::Error Update(const domain::Context& ctx, const Room& r) override {
    return pool_->Exec(ctx, kUpdate, db::P(r.id, r.code, r.name)).err;
  }
  domain::Error UpdateTx(db::Tx& tx, const Room& r) override {
    return tx.Exec(kUpdate, db::P(r.id, r.code, r.name)).err;
  }
  domain::Error SaveAllTx(db::Tx& tx, const std::vector<Room>& rows) override {
    return SaveAllRowsTx(tx, "rooms", rows);
  }
  // With code A stored and rows A and B given, only B is inserted; A keeps its stored id and name.
  // The id in a given record may thus not be the stored one, so read the rooms back with
  // FindByCodesTx before referring to them. Only a clash on code is skipped; one on another unique
  // column still fails.
  domain::Error SaveMissingCodesTx(db::Tx& tx, const std::vector<Room>& rows) override {
    return SaveAllRowsTx(tx, "rooms", rows, " ON CONFLICT (code) DO NOTHING");
  }
  domain::Result<std::vector<Room>> Find(const domain::Context& ctx) override {
    // Rooms with the same name are put in order by code, which keeps the list stable.
    return Many<Room>(pool_->Query(ctx, Select() + " ORDER BY \"name\" ASC, code ASC"));
  }
  domain::Result<Room> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(pool_->Query(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id)));
  }
  domain::Result<std::vector<Room>> FindByIds(const domain::Context& ctx,
                                              const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<Room>{};
    // The list travels as one array parameter, so the statement text is the same for any number of
    // ids. An id listed twice still gives its room once, and the rows need not follow the order of
    // `ids`.
    return Many<Room>(pool_->Query(ctx, Select() + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}));
  }
  domain::Result<Room> FindByCode(const domain::Context& ctx, const std::string& code) override {
    return One(pool_->Query(ctx, Select() + " WHERE code = $1 LIMIT 1", db::P(code)));
  }
  domain::Result<std::vector<Room>> FindByCodes(const domain::Context& ctx,
                                                const std::vector<std::string>& codes) override {
    if (codes.empty()) return std::vector<Room>{};
    return Many<Room>(pool_->Query(ctx, Select() + " WHERE code = ANY($1::text[])", {db::ArrayParam(codes)}));
  }
  // Runs on `tx` so that rooms inserted earlier in the same transaction are found before the
  // commit.
  domain::Result<std::vector<Room>> FindByCodesTx(db::Tx& tx, const std::vector<std::string>& codes) override {
    if (codes.empty()) return std::vector<Room>{};
    return Many<Room>(tx.Query(Select() + " WHERE code = ANY($1::text[])", {db::ArrayParam(codes)}));
  }
  domain::Error DeleteAllTx(db::Tx& tx) override { return tx.Exec("DELETE FROM rooms").err; }

 private:
  // $1 is the id although it stands last in the text, so parameters go in as id, code, name. An id
  // that matches no room changes nothing and gives no error.
  static constexpr const char* kUpdate = "UPDATE rooms SET code = $2, \"name\" = $3 WHERE id = $1";
  static std::string Select() { return "SELECT " + db::ColumnList<Room>() + " FROM rooms"; }
  static domain::Result<Room> One(domain::Result<db::Rows> rows) {
    if (!rows.ok()) return rows.err;
    // Must come before the scan, which reads row 0.
    if (rows.value.Empty()) return Room{};
    return db::Scan<Room>(rows.value, 0);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<RoomRepository> NewRoomRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<roomRepository>(std::move(pool));
}

}  // namespace repository
