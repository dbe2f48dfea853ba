/*
 * Reads and writes the "jurusans" table. List queries go through Many, which runs the SQL on the
 * pool and scans the result, while single records are scanned directly. SELECT columns, INSERT and
 * UPDATE are generated from the record type, so the SQL here names just the columns it filters or
 * sorts by. Methods ending in Tx use the caller's transaction, and the rest use the shared pool.
 */
#include "repository/jurusan.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

class jurusanRepository final : public JurusanRepository {
 public:
  explicit jurusanRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM jurusans").err; }
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    // Deleting an id that does not exist is not an SQL error, and the caller gets no hint of it
    // because just the error is passed on.
    return pool_->Exec(ctx, "DELETE FROM jurusans WHERE id = $1", db::P(id)).err;
  }
  domain::Result<std::vector<domain::Jurusan>> Find(const domain::Context& ctx) override {
    return Many(ctx, "SELECT " + Cols() + " FROM jurusans ORDER BY nama ASC", {});
  }
  domain::Result<std::vector<domain::Jurusan>> FindByCodes(const domain::Context& ctx,
                                                           const std::vector<std::string>& codes) override {
    // Without codes there is nothing to match, so the query is skipped. Otherwise the rows come in
    // no fixed order, unknown codes are simply absent, and a code listed twice does not repeat its
    // row.
    if (codes.empty()) return std::vector<domain::Jurusan>{};
    return Many(ctx, "SELECT " + Cols() + " FROM jurusans WHERE kode = ANY($1::text[])", {db::ArrayParam(codes)});
  }
  domain::Result<domain::Jurusan> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, "SELECT " + Cols() + " FROM jurusans WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    // A missing row is reported as a default record with no error.
    if (rows.value.Empty()) return domain::Jurusan{};
    return db::Scan<domain::Jurusan>(rows.value, 0);
  }
  domain::Result<std::vector<domain::Jurusan>> FindByIds(const domain::Context& ctx,
                                                         const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Jurusan>{};
    return Many(ctx, "SELECT " + Cols() + " FROM jurusans WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }
  domain::Error Save(const domain::Context& ctx, const domain::Jurusan& j) override {
    auto [sql, params] = db::InsertStatement("jurusans", j);
    return pool_->Exec(ctx, sql, params).err;
  }
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Jurusan>& list) override {
    return SaveAllRowsTx(tx, "jurusans", list);
  }
  domain::Error Update(const domain::Context& ctx, const domain::Jurusan& j) override {
    // As with DeleteById, an id that matches no row still gives success.
    auto [sql, params] = db::UpdateStatement("jurusans", j);
    return pool_->Exec(ctx, sql, params).err;
  }

 private:
  static std::string Cols() { return db::ColumnList<domain::Jurusan>(); }
  domain::Result<std::vector<domain::Jurusan>> Many(const domain::Context& ctx, const std::string& sql,
                                                    const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Jurusan>(rows.value);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<JurusanRepository> NewJurusanRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<jurusanRepository>(std::move(pool));
}

}  // namespace repository
