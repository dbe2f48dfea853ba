/*
 * Reads the agamas table and never writes to it. The list methods build their SQL and hand it to
 * Many, which runs the query and scans the rows; FindById does the same for a single record. An
 * error from the pool is returned before any row is read.
 */
#include "repository/agama.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class agamaRepository final : public AgamaRepository {
 public:
  explicit agamaRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::Agama>> Find(const domain::Context& ctx) override {
    return Many(ctx, "SELECT " + Cols() + " FROM agamas ORDER BY nama ASC", {});
  }
  domain::Result<std::vector<domain::Agama>> FindByCodes(const domain::Context& ctx,
                                                         const std::vector<std::string>& codes) override {
    // An empty list is answered without a query.
    if (codes.empty()) return std::vector<domain::Agama>{};
    // The whole list travels as one array parameter, so the SQL text is the same for any number of
    // codes. Rows come back in no set order, a repeated code does not repeat its row, and unknown
    // codes are simply absent.
    return Many(ctx, "SELECT " + Cols() + " FROM agamas WHERE kode = ANY($1::text[])", {db::ArrayParam(codes)});
  }
  domain::Result<domain::Agama> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, "SELECT " + Cols() + " FROM agamas WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    // An unknown id gives an empty record, not an error.
    if (rows.value.Empty()) return domain::Agama{};
    return db::Scan<domain::Agama>(rows.value, 0);
  }
  domain::Result<std::vector<domain::Agama>> FindByIds(const domain::Context& ctx,
                                                       const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Agama>{};
    return Many(ctx, "SELECT " + Cols() + " FROM agamas WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }

 private:
  static std::string Cols() { return db::ColumnList<domain::Agama>(); }
  // p must line up with the $n placeholders in sql; Find has none and passes an empty list.
  domain::Result<std::vector<domain::Agama>> Many(const domain::Context& ctx, const std::string& sql,
                                                  const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Agama>(rows.value);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<AgamaRepository> NewAgamaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<agamaRepository>(std::move(pool));
}

}  // namespace repository
