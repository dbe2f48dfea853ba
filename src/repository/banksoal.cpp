/*
 * Stores question banks in "banksoals" and answers questions about their state. Reads of whole
 * records start from one shared select and go through List or One, which run it on the pool and
 * turn rows into records. Methods ending in Tx work on the transaction handed in, so their effect
 * stands or falls with the caller's commit. A record lookup without a match gives an empty record
 * and no error, so callers check the id, while the lock query reports a missing bank as an error.
 */
#include "repository/banksoal.hpp"

#include "component/db.hpp"
#include "component/paginate.hpp"
#include "component/row.hpp"
#include "domain/errors.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

constexpr std::string_view kBanksoalTable = "banksoals";

class banksoalRepository final : public BanksoalRepository {
 public:
  explicit banksoalRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const domain::Banksoal& bank) override {
    auto [sql, params] = db::InsertStatement(kBanksoalTable, bank);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::Banksoal& bank) override {
    auto [sql, params] = db::InsertStatement(kBanksoalTable, bank);
    return tx.Exec(sql, params).err;
  }

  // With 10 columns, 65535 parameters cover 6553 rows, so 7000 banks would take two statements,
  // both inside the same transaction.
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Banksoal>& banks) override {
    return SaveAllRowsTx(tx, kBanksoalTable, banks);
  }

  domain::Error Update(const domain::Context& ctx, const domain::Banksoal& bank) override {
    auto [sql, params] = db::UpdateStatement(kBanksoalTable, bank);
    return pool_->Exec(ctx, sql, params).err;
  }

  // Deleting an unknown id is still a successful statement, and since only the error is returned
  // the caller cannot tell it from a real removal.
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM " + db::Ident(kBanksoalTable) + " WHERE id = $1", db::P(id)).err;
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM " + db::Ident(kBanksoalTable)).err;
  }

  domain::Result<std::vector<domain::Banksoal>> Find(const domain::Context& ctx) override {
    return List(ctx, Select() + " ORDER BY created_at DESC", {});
  }

  domain::Result<domain::Banksoal> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
  }

  domain::Result<domain::Banksoal> FindByCode(const domain::Context& ctx, const std::string& code) override {
    return One(ctx, Select() + " WHERE kode_banksoal = $1 LIMIT 1", db::P(code));
  }

  domain::Result<bool> LockedForShareTx(const domain::Context& ctx, db::Tx& tx, const std::string& id) override {
    // FOR SHARE lets several transactions hold the row at once but makes an UPDATE or DELETE of it
    // wait, so the answer stays true until the caller commits or rolls back.
    auto rows = tx.Query("SELECT is_locked FROM banksoals WHERE id = $1 FOR SHARE", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::ErrBanksoalNotFound;
    // PostgreSQL writes a boolean as "t" or "f" in text form.
    return rows.value.Text(0, "is_locked") == "t";
  }

  domain::Result<std::int64_t> PaperInputsVersion(const domain::Context& ctx, const std::string& id) override {
    // Static, so the statement object is built on the first call and reused by later ones.
    static const db::Prepared sql{"SELECT version FROM paper_input_versions WHERE banksoal_id = $1"};
    auto rows = pool_->Query(ctx, sql, db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return std::int64_t{0};
    // std::stoll throws on text that is not a number, so this relies on the column holding an
    // integer and not NULL.
    return std::stoll(std::string(rows.value.Get(0, 0)));
  }

  domain::Result<bool> PaperInputsCounted(const domain::Context& ctx) override {
    // to_regclass gives NULL for an unknown table instead of failing, so a database without the
    // counters answers false. Trigger names are unique only within a table, hence the DISTINCT: a
    // name found twice must not stand in for a missing one.
    static const char* sql =
        "SELECT to_regclass('paper_input_versions') IS NOT NULL AND "
        "(SELECT count(DISTINCT tgname) FROM pg_trigger WHERE tgname = ANY($1::text[]) AND NOT tgisinternal) = $2";
    // The expected count is taken from this list, here 10 names. A trigger that is added to the
    // schema but not here would go unchecked.
    static const std::vector<std::string> triggers = {
        "soals_paper_inputs_ins",          "soals_paper_inputs_upd",          "soals_paper_inputs_del",
        "jawaban_soals_paper_inputs_ins",  "jawaban_soals_paper_inputs_upd",  "jawaban_soals_paper_inputs_del",
        "competence_items_paper_inputs_ins", "competence_items_paper_inputs_upd", "competence_items_paper_inputs_del",
        "banksoals_paper_inputs_upd"};
    auto rows = pool_->Query(ctx, sql, {db::ArrayParam(triggers), std::to_string(triggers.size())});
    if (!rows.ok()) return rows.err;
    return rows.value.Get(0, 0) == "t";
  }

  // ANY tests membership: an unknown id is simply left out and a repeated one yields its row once,
  // so the answer can be shorter than the list and must be matched by id.
  domain::Result<std::vector<domain::Banksoal>> FindByIds(const domain::Context& ctx,
                                                          const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Banksoal>{};
    return List(ctx, Select() + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }

  domain::Result<dto::Pagination<domain::Banksoal>> Paginate(const domain::Context& ctx,
                                                             const dto::QueryBanksoal& q) override {
    auto w = dto::PageWindow::Of(q.pagination.page, q.pagination.perPage);
    std::string where;
    db::Params params;
    // The value is pushed first, so the size of the list is already the number of its placeholder.
    // With an author and a subject but no code, the text becomes " WHERE author = $1 AND matpel_id
    // = $2".
    auto add = [&](const std::string& cond, db::Param value) {
      params.push_back(std::move(value));
      where += (where.empty() ? " WHERE " : " AND ") + cond + "$" + std::to_string(params.size());
    };
    if (!q.AuthorID.empty()) add("author = ", q.AuthorID);
    // The code is a bound value; LIKE wildcards in it keep their SQL meaning,
    // as a plain "part of the code" search does.
    if (!q.Code.empty()) add("kode_banksoal LIKE ", "%" + q.Code + "%");
    if (!q.MatpelID.empty()) add("matpel_id = ", q.MatpelID);

    // Filter, order and parameters are passed apart from the select, and the callback sends the
    // statements it receives through List, so a page is scanned the same way as the other
    // listings.
    return db::PageQuery<domain::Banksoal>(
        *pool_, ctx, Select(), kBanksoalTable, where, " ORDER BY created_at DESC", params, w, dto::ToRule::kRowsOnPage,
        [&](const std::string& sql, const db::Params& p) { return List(ctx, sql, p); });
  }

 private:
  // The columns come from the same record type that List and One scan into, which keeps the select
  // and the scan in step when a field is added.
  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::Banksoal>() + " FROM " + db::Ident(kBanksoalTable);
  }

  domain::Result<std::vector<domain::Banksoal>> List(const domain::Context& ctx, const std::string& sql,
                                                     const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Banksoal>(rows.value);
  }

  domain::Result<domain::Banksoal> One(const domain::Context& ctx, const std::string& sql, const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Banksoal{};
    return db::Scan<domain::Banksoal>(rows.value, 0);
  }

  // Shared ownership keeps the pool alive for as long as the repository exists.
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<BanksoalRepository> NewBanksoalRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<banksoalRepository>(std::move(pool));
}

}  // namespace repository
