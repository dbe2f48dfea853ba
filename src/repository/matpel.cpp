/*
 * Reads and writes the "matpels" table, whose rows carry two id lists that need their own binding.
 * Inserts and Update both take their values from the Values function, which turns an empty list
 * into NULL, so that rule holds for each write. Reads use a column list generated from the record
 * type and mostly go through Many. Methods ending in Tx run inside the caller's transaction, and
 * the others use the pool.
 */
#include "repository/matpel.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

// An id list column is NULL when the list is empty.
db::Param ListParam(const std::vector<std::string>& ids) { return ids.empty() ? db::Param{} : db::ToParam(ids); }

constexpr std::string_view kTable = "matpels";

// The eight columns in declared order.
db::Params Values(const domain::Matpel& m) {
  // The positions matter beyond this function: Update takes slot 0 as the id and binds slots 1 to
  // 7 to $1 to $7. Adding or moving a value here means changing the placeholders there too.
  return {db::ToParam(m.id),       db::ToParam(m.kode_mapel), ListParam(m.jurusan_id), db::ToParam(m.agama_id),
          ListParam(m.correctors), db::ToParam(m.nama),       db::ToParam(m.created_at), db::ToParam(m.updated_at)};
}

class matpelRepository final : public MatpelRepository {
 public:
  explicit matpelRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM matpels").err; }
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM matpels WHERE id = $1", db::P(id)).err;
  }
  domain::Result<std::vector<domain::Matpel>> Find(const domain::Context& ctx) override {
    return Many(ctx, "SELECT " + Cols() + " FROM matpels ORDER BY nama ASC", {});
  }
  domain::Result<domain::Matpel> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, "SELECT " + Cols() + " FROM matpels WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Matpel{};
    return db::Scan<domain::Matpel>(rows.value, 0);
  }
  domain::Result<std::vector<domain::Matpel>> FindByIds(const domain::Context& ctx,
                                                        const std::vector<std::string>& ids) override {
    // An empty list is answered without a query. For other lists the rows follow no fixed order,
    // and ids without a row are left out.
    if (ids.empty()) return std::vector<domain::Matpel>{};
    return Many(ctx, "SELECT " + Cols() + " FROM matpels WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }
  domain::Error Save(const domain::Context& ctx, const domain::Matpel& m) override {
    // A single record takes the batch path, so its empty lists become NULL in the same way.
    return SaveAll(ctx, {m});
  }
  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Matpel>& list) override {
    return SaveAllRows(*pool_, ctx, kTable, list, {}, &Values);
  }
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Matpel>& list) override {
    return SaveAllRowsTx(tx, kTable, list, {}, &Values);
  }
  domain::Error Update(const domain::Context& ctx, const domain::Matpel& m) override {
    // The values are rotated to fit the statement: entries 1 to 7 move to the front as $1 to $7,
    // and the id from entry 0 is appended as $8 for the WHERE clause.
    auto v = Values(m);
    db::Params params(v.begin() + 1, v.end());
    params.push_back(v[0]);
    return pool_
        ->Exec(ctx,
               "UPDATE matpels SET kode_mapel=$1,jurusan_id=$2,agama_id=$3,correctors=$4,nama=$5,created_at=$6,"
               "updated_at=$7 WHERE id=$8",
               params)
        .err;
  }

 private:
  static std::string Cols() { return db::ColumnList<domain::Matpel>(); }
  domain::Result<std::vector<domain::Matpel>> Many(const domain::Context& ctx, const std::string& sql,
                                                   const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Matpel>(rows.value);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<MatpelRepository> NewMatpelRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<matpelRepository>(std::move(pool));
}

}  // namespace repository
