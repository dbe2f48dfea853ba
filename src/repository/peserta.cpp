/*
 * Reads and writes the "pesertas" table, including the login token and the block state kept in
 * each row. Searches collect their conditions in a Where, which keeps the SQL text and the bound
 * values in step, then run through List; single lookups run through One. Methods that end or
 * replace a login report the token that was held before. Those that need a read and a write lock
 * the rows first with FOR UPDATE, so the reported token is the one the update removed. Tx methods
 * leave the commit to the caller, while Block opens and commits a transaction of its own.
 */
#include "repository/peserta.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

constexpr std::string_view kPesertaTable = "pesertas";
// The unique index that keeps exam numbers unique (db/schema.sql).
constexpr std::string_view kNoUjianIndex = "pesertas_no_ujian_key";

// Conditions joined with AND over bound parameters.
struct Where {
  // Stays empty until the first condition is added, so a search without filters becomes a plain
  // SELECT over the table.
  std::string sql;
  db::Params params;

  // Binds a value and returns its placeholder. With two values already bound, the next call
  // returns "$3". The number is the position in params, so values may be appended but not removed
  // or reordered.
  std::string Next(db::Param value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  }
  // The first condition opens the WHERE clause and later ones are joined to it: adding "a" and
  // then "b" gives " WHERE a AND b". The condition is pasted in as SQL, so values have to go
  // through Next.
  void Add(const std::string& cond) { sql += (sql.empty() ? " WHERE " : " AND ") + cond; }
  // On a fresh Where, the column "pesertas.id" gives " WHERE pesertas.id = ANY($1::text[])". An
  // empty list would match no row at all, which is why callers test for it first.
  void In(const std::string& column, const std::vector<std::string>& values) {
    Add(column + " = ANY(" + Next(db::ArrayParam(values)) + "::text[])");
  }
  // Membership through group_members and seats through room_members are
  // EXISTS tests, so a participant with several matching rows stays one row.
  void InGroups(const std::vector<std::string>& groups) {
    Add("EXISTS (SELECT 1 FROM group_members gm WHERE gm.student_id = pesertas.id AND gm.group_id = ANY(" +
        Next(db::ArrayParam(groups)) + "::text[]))");
  }
  void InRoom(const std::string& room) {
    Add("EXISTS (SELECT 1 FROM room_members rm WHERE rm.student_id = pesertas.id AND rm.room_id = " + Next(room) +
        ")");
  }
  // A piece of the exam number; "%" and "_" in it keep their LIKE meaning.
  void NoUjianLike(const std::string& piece) { Add("pesertas.no_ujian LIKE " + Next("%" + piece + "%")); }
};

class pesertaRepository final : public PesertaRepository {
 public:
  explicit pesertaRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error DeleteTx(const domain::Context&, db::Tx& tx, const std::vector<std::string>& ids) override {
    // An empty list counts as done and sends no statement.
    if (ids.empty()) return {};
    return tx.Exec("DELETE FROM pesertas WHERE id = ANY($1::text[])", {db::ArrayParam(ids)}).err;
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM pesertas").err;
  }

  domain::Result<std::vector<domain::Peserta>> Find(const domain::Context& ctx, const dto::QueryPeserta& q) override {
    // An empty filter is left out and puts no limit on the result; those that are set must all
    // hold for a row.
    Where w;
    if (!q.Id.empty()) w.In("pesertas.id", q.Id);
    if (!q.GroupId.empty()) w.InGroups(q.GroupId);
    if (!q.JurusanId.empty()) w.In("pesertas.jurusan_id", q.JurusanId);
    if (!q.AgamaId.empty()) w.In("pesertas.agama_id", q.AgamaId);
    if (!q.NoUjian.empty()) w.NoUjianLike(q.NoUjian);
    if (!q.RoomId.empty()) w.InRoom(q.RoomId);
    return List(ctx, Select() + w.sql + kOrder, w.params);
  }

  domain::Result<domain::Peserta> FindByApiToken(const domain::Context& ctx, const std::string& hash) override {
    // An empty hash finds nobody, even if some row holds an empty token instead of NULL.
    if (hash.empty()) return domain::Peserta{};
    return One(ctx, Select() + " WHERE api_token IS NOT NULL AND api_token = $1 LIMIT 1", db::P(hash));
  }

  domain::Result<domain::Peserta> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
  }

  domain::Result<std::vector<domain::Peserta>> FindByIds(const domain::Context& ctx,
                                                         const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Peserta>{};
    return List(ctx, Select() + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }

  domain::Result<domain::Peserta> FindByNoUjian(const domain::Context& ctx, const std::string& no_ujian) override {
    return One(ctx, Select() + " WHERE no_ujian = $1 LIMIT 1", db::P(no_ujian));
  }

  domain::Result<domain::Peserta> FindByNoUjianAndPassword(const domain::Context& ctx, const std::string& no_ujian,
                                                           const std::string& password) override {
    // Both tests are in one query, so an unknown number and a wrong password give the same empty
    // record.
    return One(ctx, Select() + " WHERE no_ujian = $1 AND \"password\" = $2 LIMIT 1", db::P(no_ujian, password));
  }

  domain::Result<std::vector<domain::Peserta>> FindByNoUjians(const domain::Context& ctx,
                                                              const std::vector<std::string>& numbers) override {
    if (numbers.empty()) return std::vector<domain::Peserta>{};
    return List(ctx, Select() + " WHERE no_ujian = ANY($1::text[])", {db::ArrayParam(numbers)});
  }

  domain::Result<dto::Pagination<domain::Peserta>> Paginate(const domain::Context& ctx,
                                                            const dto::QueryPeserta& q) override {
    auto win = dto::PageWindow::Of(q.pagination.page, q.pagination.perPage);
    Where w;
    if (!q.NoUjian.empty()) w.NoUjianLike(q.NoUjian);
    if (q.FilterLogin) w.Add("pesertas.api_token IS NOT NULL");
    if (!q.JurusanId.empty()) w.In("pesertas.jurusan_id", q.JurusanId);
    if (!q.GroupId.empty()) w.InGroups(q.GroupId);
    // Status 0 is a real value, the one Block writes, so a negative number is what stands for no
    // filter.
    if (q.Status >= 0) w.Add("pesertas.status = " + w.Next(db::ToParam(q.Status)));
    if (!q.RoomId.empty()) w.InRoom(q.RoomId);

    // The page values go into a copy because the count query below reuses w.params, and PostgreSQL
    // rejects a statement bound with more values than it has placeholders. With two filters bound,
    // the offset is $3 and the limit $4.
    db::Params page_params = w.params;
    page_params.push_back(db::ToParam(win.offset));
    page_params.push_back(db::ToParam(win.limit));
    auto rows = List(ctx,
                     Select() + w.sql + kOrder + " OFFSET $" + std::to_string(w.params.size() + 1) + " LIMIT $" +
                         std::to_string(w.params.size() + 2),
                     page_params);
    if (!rows.ok()) return rows.err;
    // Uses the same conditions without offset and limit, so the total covers every matching row
    // and not just this page.
    auto count = pool_->Query(ctx, "SELECT COUNT(*) AS total FROM pesertas" + w.sql, w.params);
    if (!count.ok()) return count.err;
    std::int64_t total = 0;
    if (!count.value.Empty()) db::FromText(count.value.Get(0, 0), total);
    return win.Page(total, std::move(rows.value));
  }

  domain::Error Save(const domain::Context& ctx, const domain::Peserta& p) override {
    auto [sql, params] = db::InsertStatement(kPesertaTable, p);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Peserta>& list) override {
    return SaveAllRows(*pool_, ctx, kPesertaTable, list);
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Peserta>& list) override {
    return SaveAllRowsTx(tx, kPesertaTable, list);
  }

  domain::Error SetNullApiToken(const domain::Context& ctx, const std::string& hash) override {
    // Matching on the token instead of the id means a token that has since been replaced touches
    // no row, and the newer login stays.
    return pool_->Exec(ctx, "UPDATE pesertas SET api_token = NULL WHERE api_token = $1", db::P(hash)).err;
  }

  domain::Result<std::vector<std::string>> EndLoginsTx(const domain::Context&, db::Tx& tx,
                                                       const std::vector<std::string>& ids) override {
    std::vector<std::string> held;
    if (ids.empty()) return held;
    // The lock lasts until the caller's transaction ends, so no other login can slip in between
    // this read and the update. The id order keeps two calls with overlapping lists from
    // deadlocking.
    auto rows = tx.Query("SELECT api_token FROM pesertas WHERE id = ANY($1::text[]) ORDER BY id FOR UPDATE",
                         {db::ArrayParam(ids)});
    if (!rows.ok()) return rows.err;
    // NULL and empty tokens are skipped, so the result can be shorter than ids and its positions
    // do not line up with them.
    for (int i = 0; i < rows.value.Size(); ++i)
      if (!rows.value.IsNull(i, 0) && !rows.value.Get(i, 0).empty()) held.emplace_back(rows.value.Get(i, 0));
    if (held.empty()) return held;
    auto n = tx.Exec("UPDATE pesertas SET api_token = NULL WHERE id = ANY($1::text[]) AND api_token IS NOT NULL",
                     {db::ArrayParam(ids)});
    if (!n.ok()) return n.err;
    return held;
  }

  // Replaces the login token if the id and password match, and reports how far it got: no match
  // leaves found false, while a refused swap leaves found true and swapped false.
  domain::Result<ApiTokenSwap> SwapApiTokenTx(const domain::Context&, db::Tx& tx, const std::string& id,
                                              const std::string& password, const std::string& hash,
                                              bool only_if_logged_out) override {
    // The row lock makes two logins of the same participant run one after the other, so the second
    // sees the token set by the first.
    auto cur = tx.Query("SELECT api_token, status, block_reason FROM pesertas WHERE id = $1 AND \"password\" = $2 "
                        "FOR UPDATE",
                        db::P(id, password));
    if (!cur.ok()) return cur.err;
    ApiTokenSwap out;
    if (cur.value.Empty()) return out;
    out.found = true;
    if (!cur.value.IsNull(0, 0)) out.previous = std::string(cur.value.Get(0, 0));
    out.active = cur.value.Get(0, 1) == "1";
    if (!cur.value.IsNull(0, 2)) out.block_reason = std::string(cur.value.Get(0, 2));
    // An inactive participant keeps the old token; the block reason read above tells the caller
    // why.
    if (!out.active) return out;
    // An existing login wins when the caller asked for that. The old token is in previous, and a
    // NULL or empty one counts as logged out.
    if (only_if_logged_out && out.previous && !out.previous->empty()) return out;
    auto n = tx.Exec("UPDATE pesertas SET api_token = $1 WHERE id = $2", db::P(hash, id));
    if (!n.ok()) return n.err;
    out.swapped = true;
    return out;
  }

  // Blocks the listed participants who are not blocked yet and returns one entry per newly blocked
  // row in id order, nullopt where the token was NULL. Missing or already blocked ids have no
  // entry.
  domain::Result<std::vector<std::optional<std::string>>> Block(const domain::Context& ctx,
                                                                const std::vector<std::string>& ids,
                                                                const std::string& reason) override {
    std::vector<std::optional<std::string>> held;
    if (ids.empty()) return held;
    auto tx = pool_->Begin(ctx);
    if (!tx.ok()) return tx.err;
    // Locked in id order, so that two blocks of overlapping lists never wait
    // on each other in a circle.
    auto rows = tx.value.Query(
        "SELECT id, api_token FROM pesertas WHERE id = ANY($1::text[]) AND status <> 0 ORDER BY id FOR UPDATE",
        {db::ArrayParam(ids)});
    if (!rows.ok()) return rows.err;
    // Nothing has been written at this point, so there is nothing to commit.
    if (rows.value.Empty()) return held;
    std::vector<std::string> locked;
    for (int i = 0; i < rows.value.Size(); ++i) {
      locked.emplace_back(rows.value.Get(i, 0));
      held.push_back(rows.value.IsNull(i, 1) ? std::nullopt : std::optional<std::string>(rows.value.Get(i, 1)));
    }
    // Works on the locked ids and not on the full list, so rows that were blocked earlier keep
    // their first reason and time.
    auto n = tx.value.Exec(
        "UPDATE pesertas SET status = 0, block_reason = $2, blocked_at = now(), api_token = NULL "
        "WHERE id = ANY($1::text[])",
        {db::ArrayParam(locked), db::ToParam(reason)});
    if (!n.ok()) return n.err;
    // The tokens are returned after the commit has succeeded; if it fails, the caller gets the
    // error instead.
    if (auto err = tx.value.Commit()) return err;
    return held;
  }

  // Unlike Block, this does not look at the current status, so blocking someone again overwrites
  // the reason and the time.
  domain::Result<BlockOutcome> BlockTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                       const std::string& reason) override {
    auto cur = tx.Query("SELECT api_token FROM pesertas WHERE id = $1 FOR UPDATE", db::P(id));
    if (!cur.ok()) return cur.err;
    BlockOutcome out;
    if (cur.value.Empty()) return out;
    out.found = true;
    if (!cur.value.IsNull(0, 0)) out.api_token = std::string(cur.value.Get(0, 0));
    auto n = tx.Exec("UPDATE pesertas SET api_token = NULL, status = 0, block_reason = $2, blocked_at = now() WHERE id = $1",
                     db::P(id, reason));
    if (!n.ok()) return n.err;
    return out;
  }

  // The token is not in the SET list, so editing a participant neither ends nor restores a login.
  // The bound values must stay in placeholder order, with the id first as $1.
  domain::Error UpdateTx(const domain::Context&, db::Tx& tx, const domain::Peserta& p) override {
    return tx
        .Exec("UPDATE pesertas SET sesi = $2, no_ujian = $3, agama_id = $4, jurusan_id = $5, nama = $6, "
              "\"password\" = $7, status = $8, block_reason = $9, blocked_at = $10, ava = $11 WHERE id = $1",
              db::P(p.id, p.sesi, p.no_ujian, p.agama_id, p.jurusan_id, p.nama, p.password, p.status, p.block_reason,
                    p.blocked_at, p.ava))
        .err;
  }

  // The lists are paired by position: ids a, b with passwords x, y give (a, x) and (b, y). They
  // must have equal length, since unnest fills the shorter one with NULL, and an id should appear
  // once, since otherwise it is not defined which password is kept.
  domain::Error SetPasswordsTx(const domain::Context&, db::Tx& tx, const std::vector<std::string>& ids,
                               const std::vector<std::string>& passwords) override {
    if (ids.empty()) return {};
    return tx
        .Exec("UPDATE pesertas SET \"password\" = v.pw, updated_at = now() "
              "FROM unnest($1::text[], $2::text[]) AS v(id, pw) WHERE pesertas.id = v.id",
              {db::ArrayParam(ids), db::ArrayParam(passwords)})
        .err;
  }

  domain::Result<std::vector<std::string>> Activate(const domain::Context& ctx,
                                                    const std::vector<std::string>& ids) override {
    std::vector<std::string> held;
    if (ids.empty()) return held;
    // One statement changes the rows and returns their tokens, so no explicit transaction is
    // needed. Participants who are already active are skipped, and so are their tokens.
    auto rows = pool_->Query(ctx,
                             "UPDATE pesertas SET status = 1, block_reason = NULL, blocked_at = NULL "
                             "WHERE id = ANY($1::text[]) AND status <> 1 RETURNING api_token",
                             {db::ArrayParam(ids)});
    if (!rows.ok()) return rows.err;
    for (int i = 0; i < rows.value.Size(); ++i)
      if (!rows.value.IsNull(i, 0) && !rows.value.Get(i, 0).empty()) held.emplace_back(rows.value.Get(i, 0));
    return held;
  }

  domain::Result<std::string> SetAva(const domain::Context& ctx, const std::string& id,
                                     const std::string& ava) override {
    // The coalesce turns a NULL token into empty text. An empty result therefore means either no
    // such participant or no login, and callers cannot tell which.
    auto rows = pool_->Query(ctx, "UPDATE pesertas SET ava = $2 WHERE id = $1 RETURNING coalesce(api_token, '')",
                             db::P(id, ava));
    if (!rows.ok()) return rows.err;
    return rows.value.Empty() ? std::string() : std::string(rows.value.Get(0, 0));
  }

 private:
  // The id makes the order complete where exam numbers tie or are NULL; without a complete order,
  // OFFSET paging could repeat or skip rows. The leading space matters because the text is
  // appended directly to the query.
  static constexpr const char* kOrder = " ORDER BY pesertas.no_ujian ASC, pesertas.id ASC";

  // The table prefix keeps the column names unambiguous and matches the one used in the Where
  // conditions.
  static std::string Select() { return "SELECT " + db::ColumnList<domain::Peserta>("pesertas.") + " FROM pesertas"; }

  domain::Result<std::vector<domain::Peserta>> List(const domain::Context& ctx, const std::string& sql,
                                                    const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Peserta>(rows.value);
  }

  // Runs a query meant for at most one row and turns no row into a default record, so the single
  // lookups above share one rule for a missing participant.
  domain::Result<domain::Peserta> One(const domain::Context& ctx, const std::string& sql, const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Peserta{};
    return db::Scan<domain::Peserta>(rows.value, 0);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

// Recognises the duplicate by the index name inside the database's error text. Renaming the index
// in the schema without changing the constant would make this return false for real duplicates. No
// error gives false as well.
bool IsDuplicateNoUjian(const domain::Error& err) {
  return err && err.Text().find(kNoUjianIndex) != std::string::npos;
}

// The class is local to this source file, so callers obtain it here and see just the interface.
std::shared_ptr<PesertaRepository> NewPesertaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<pesertaRepository>(std::move(pool));
}

}  // namespace repository
