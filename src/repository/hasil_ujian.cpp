/*
 * Reads and writes the rows of "hasil_ujians", either on the shared pool or on a transaction the
 * caller passes in. A record bound for an insert or update first passes CheckFinite; the db
 * helpers then build the statement and its parameters from it. Reads start from Select() or, for
 * the filtered lists, from Filtered(), and the rows are scanned back into records. The pool is the
 * only state, and the Tx methods do not touch it, so their work stands or falls with the caller's
 * transaction. A database failure comes back as an error, while finding nothing does not.
 */
#include "repository/hasil_ujian.hpp"

#include <cmath>

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

constexpr std::string_view kHasilUjianTable = "hasil_ujians";
// Constraint name that IsDuplicateResult looks for in the database's error text. If the constraint
// is renamed in the schema and not here, a duplicate looks like any other failed insert.
constexpr std::string_view kUniqueSession = "hasil_ujians_ujian_id_key";

// A point column that is not a finite number would be stored as NaN or
// Infinity and poison every sum and list; such a record is refused.
domain::Error CheckFinite(const domain::HasilUjian& h) {
  domain::Error err;
  // The walk covers the described public members, so a double column added to the description is
  // checked without a change here.
  boost::mp11::mp_for_each<boost::describe::describe_members<domain::HasilUjian, boost::describe::mod_public>>(
      [&](auto d) {
        // The test is for exactly double: a column held as another type, such as float or an
        // optional, is passed over.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(h.*d.pointer)>, double>) {
          // The walk cannot stop early, so !err keeps the first offender: with two bad columns the
          // message names the one described first.
          if (!err && !std::isfinite(h.*d.pointer))
            err = domain::Error::New(std::string("hasil ujian: ") + d.name + " is not a finite number");
        }
      });
  return err;
}

class hasilUjianRepository final : public HasilUjianRepository {
 public:
  explicit hasilUjianRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const domain::HasilUjian& h) override {
    if (auto err = CheckFinite(h)) return err;
    auto [sql, params] = db::InsertStatement(kHasilUjianTable, h);
    return pool_->Exec(ctx, sql, params).err;
  }

  // The context is ignored: the statement runs on the caller's transaction, which also decides
  // whether the row stays.
  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::HasilUjian& h) override {
    if (auto err = CheckFinite(h)) return err;
    auto [sql, params] = db::InsertStatement(kHasilUjianTable, h);
    return tx.Exec(sql, params).err;
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::HasilUjian>& rows) override {
    // All records are checked before the first statement is sent, so a NaN in the last of 500 rows
    // is found while none of them has been written.
    for (const auto& h : rows)
      if (auto err = CheckFinite(h)) return err;
    return SaveAllRowsTx(tx, kHasilUjianTable, rows);
  }

  domain::Error Update(const domain::Context& ctx, const domain::HasilUjian& h) override {
    if (auto err = CheckFinite(h)) return err;
    auto [sql, params] = db::UpdateStatement(kHasilUjianTable, h);
    // Only the error is passed on, not the number of rows hit, so an id that is not in the table
    // still reports success.
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error UpdateTx(const domain::Context&, db::Tx& tx, const domain::HasilUjian& h) override {
    if (auto err = CheckFinite(h)) return err;
    auto [sql, params] = db::UpdateStatement(kHasilUjianTable, h);
    return tx.Exec(sql, params).err;
  }

  domain::Result<domain::HasilUjian> FindByUjianId(const domain::Context& ctx, const std::string& ujian_id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE ujian_id = $1 LIMIT 1", db::P(ujian_id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

  domain::Result<domain::HasilUjian> FindByUjianIdTx(const domain::Context&, db::Tx& tx,
                                                     const std::string& ujian_id) override {
    auto rows = tx.Query(Select() + " WHERE ujian_id = $1 LIMIT 1", db::P(ujian_id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

  domain::Result<domain::HasilUjian> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

  domain::Result<std::vector<domain::HasilUjian>> FindByJadwalId(const domain::Context& ctx,
                                                                 const std::string& jadwal_id) override {
    return List(ctx, Select() + " WHERE jadwal_id = $1", db::P(jadwal_id));
  }

  domain::Result<std::vector<domain::HasilUjian>> FindByPesertaIds(const domain::Context& ctx,
                                                                   const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::HasilUjian>{};
    return List(ctx, Select() + " WHERE peserta_id = ANY($1::text[])", {db::ArrayParam(ids)});
  }

  // The page and its total come from two separate pool queries, so a write that lands between them
  // can show in one and not in the other.
  domain::Result<dto::Pagination<domain::HasilUjian>> Paginate(const domain::Context& ctx,
                                                               const dto::QueryHasilUjian& q) override {
    auto w = dto::PageWindow::Of(q.pagination.page, q.pagination.perPage);
    db::Params params;
    const std::string from = Filtered(q, params);
    // The page query gets its own copy with two more values. The count must be sent with the
    // filter's values alone, because PostgreSQL refuses a statement given more values than it has
    // placeholders.
    db::Params page_params = params;
    page_params.push_back(db::ToParam(w.offset));
    page_params.push_back(db::ToParam(w.limit));
    // Placeholder numbers follow the push order above: with a schedule and a group filter set,
    // params holds two values, so the offset is $3 and the limit $4. DISTINCT also requires the
    // columns of kOrder to be in the select list.
    auto rows = List(ctx,
                     "SELECT DISTINCT " + db::ColumnList<domain::HasilUjian>("hasil_ujians.") + from + kOrder +
                         " OFFSET $" + std::to_string(params.size() + 1) + " LIMIT $" +
                         std::to_string(params.size() + 2),
                     page_params);
    if (!rows.ok()) return rows.err;
    // Each result once, as the page shows it, also for a participant in two
    // of the listed groups.
    auto count = pool_->Query(ctx, "SELECT COUNT(DISTINCT hasil_ujians.id)" + from, params);
    if (!count.ok()) return count.err;
    std::int64_t total = 0;
    if (!count.value.Empty()) db::FromText(count.value.Get(0, 0), total);
    return w.Page(total, std::move(rows.value), dto::ToRule::kRowsOnPage);
  }

  // Same filter and order as Paginate, but the paging fields of the query are ignored and all
  // matches are returned.
  domain::Result<std::vector<domain::HasilUjian>> Find(const domain::Context& ctx,
                                                       const dto::QueryHasilUjian& q) override {
    db::Params params;
    const std::string from = Filtered(q, params);
    return List(ctx, "SELECT DISTINCT " + db::ColumnList<domain::HasilUjian>("hasil_ujians.") + from + kOrder,
                params);
  }

  domain::Error DeleteByUjianId(const domain::Context& ctx, const std::string& ujian_id) override {
    return pool_->Exec(ctx, "DELETE FROM hasil_ujians WHERE ujian_id = $1", db::P(ujian_id)).err;
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM hasil_ujians").err; }
  domain::Error DeleteByUjianIdTx(const domain::Context&, db::Tx& tx, const std::string& ujian_id) override {
    return tx.Exec("DELETE FROM hasil_ujians WHERE ujian_id = $1", db::P(ujian_id)).err;
  }

  domain::Result<std::vector<domain::HasilUjian>> FindByUjianIdsTx(const domain::Context&, db::Tx& tx,
                                                                   const std::vector<std::string>& ujian_ids) override {
    // No sessions means no round trip and an empty list, not an error.
    if (ujian_ids.empty()) return std::vector<domain::HasilUjian>{};
    auto rows = tx.Query(Select() + " WHERE ujian_id = ANY($1::text[])", {db::ArrayParam(ujian_ids)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::HasilUjian>(rows.value);
  }

  domain::Error DeleteByUjianIdsTx(const domain::Context&, db::Tx& tx,
                                   const std::vector<std::string>& ujian_ids) override {
    if (ujian_ids.empty()) return {};
    return tx.Exec("DELETE FROM hasil_ujians WHERE ujian_id = ANY($1::text[])", {db::ArrayParam(ujian_ids)}).err;
  }

  // With no result there is no row to lock, so an empty record does not keep another transaction
  // from inserting one; the unique constraint settles that race.
  domain::Result<domain::HasilUjian> FindByUjianIdForUpdateTx(const domain::Context&, db::Tx& tx,
                                                              const std::string& ujian_id) override {
    auto rows = tx.Query(Select() + " WHERE ujian_id = $1 LIMIT 1 FOR UPDATE", db::P(ujian_id));
    if (!rows.ok()) return rows.err;
    return First(rows.value);
  }

  domain::Error DeleteAll(const domain::Context& ctx) override {
    return pool_->Exec(ctx, "DELETE FROM hasil_ujians").err;
  }

 private:
  // Newest first; the id only makes pages of equal times stable.
  static constexpr const char* kOrder = " ORDER BY hasil_ujians.created_at DESC, hasil_ujians.id";

  // The columns are unqualified, so this text suits single-table statements. The joined queries
  // use the "hasil_ujians." prefix instead, since names such as id would be ambiguous there.
  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::HasilUjian>() + " FROM " + db::Ident(kHasilUjianTable);
  }

  // " FROM hasil_ujians [JOIN ...] [WHERE ...]" with its values in `params`.
  static std::string Filtered(const dto::QueryHasilUjian& q, db::Params& params) {
    std::string joins, where;
    // The value is pushed before the text is built, because its placeholder number is the new size
    // of params. The callers therefore hand in an empty params.
    auto cond = [&](const std::string& c, db::Param value) {
      params.push_back(std::move(value));
      where += (where.empty() ? " WHERE " : " AND ") + c + "$" + std::to_string(params.size());
    };
    // An empty filter adds neither a condition nor a join. A schedule plus two groups gives "WHERE
    // hasil_ujians.jadwal_id = $1 AND group_members.group_id = ANY($2::text[])", with both groups
    // in one array value.
    if (!q.JadwalId.empty()) cond("hasil_ujians.jadwal_id = ", q.JadwalId);
    if (!q.GroupIds.empty()) {
      // This join gives one row per matching membership, so a participant in two of the listed
      // groups doubles the result; the callers need DISTINCT for that reason.
      joins += " JOIN group_members ON hasil_ujians.peserta_id = group_members.student_id";
      params.push_back(db::ArrayParam(q.GroupIds));
      where += std::string(where.empty() ? " WHERE " : " AND ") + "group_members.group_id = ANY($" +
               std::to_string(params.size()) + "::text[])";
    }
    if (!q.JurusanIds.empty()) {
      // An inner join: once this filter is set, a result whose participant has no row in
      // "pesertas" drops out.
      joins += " JOIN pesertas ON hasil_ujians.peserta_id = pesertas.id";
      params.push_back(db::ArrayParam(q.JurusanIds));
      where += std::string(where.empty() ? " WHERE " : " AND ") + "pesertas.jurusan_id = ANY($" +
               std::to_string(params.size()) + "::text[])";
    }
    return " FROM hasil_ujians" + joins + where;
  }

  // Turns an empty answer into a default record; the single-row reads all rely on it for their
  // "none" case.
  static domain::HasilUjian First(const db::Rows& rows) {
    return rows.Empty() ? domain::HasilUjian{} : db::Scan<domain::HasilUjian>(rows, 0);
  }

  domain::Result<std::vector<domain::HasilUjian>> List(const domain::Context& ctx, const std::string& sql,
                                                       const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::HasilUjian>(rows.value);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<HasilUjianRepository> NewHasilUjianRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<hasilUjianRepository>(std::move(pool));
}

// False when there is no error at all. The match is on the message text, so it depends on the
// database's wording being kept in the error.
bool IsDuplicateResult(const domain::Error& err) {
  return err && err.Text().find(kUniqueSession) != std::string::npos;
}

}  // namespace repository
