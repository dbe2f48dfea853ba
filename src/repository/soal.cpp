/*
 * Reads and writes question rows over a pool or the caller's transaction, keeping the question
 * text enciphered in the table when the configuration asks for it. Question reads start from
 * Select(), map the result to records and pass each one through Decipher. Inserts and updates go
 * the other way: Encipher makes a copy to store, and the statement is built from that copy, so the
 * caller's record keeps its plain text. The Tx methods take effect with the caller's commit, the
 * others run straight on the pool.
 */
#include "repository/soal.hpp"

#include "component/db.hpp"
#include "component/paginate.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"
#include "util/cipher.hpp"

namespace repository {
namespace {

constexpr std::string_view kSoalTable = "soals";

class soalRepository final : public SoalRepository {
 public:
  // cipher_ is built from the member cfg_, because the parameter cfg has been moved from by then.
  // This needs cfg_ to stay declared above cipher_, since members are initialised in declaration
  // order and not in the order written here.
  soalRepository(std::shared_ptr<db::Pool> pool, config::Config cfg)
      : pool_(std::move(pool)), cfg_(std::move(cfg)), cipher_(util::FieldCipher::FromConfig(cfg_)) {}

  domain::Result<domain::Soal> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE id = $1 ORDER BY created_at LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Soal{};
    auto s = db::Scan<domain::Soal>(rows.value, 0);
    Decipher(s);
    return s;
  }

  domain::Result<std::vector<domain::Soal>> FindByIds(const domain::Context& ctx,
                                                      const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::Soal>{};
    // The ids travel as one array parameter, so the statement text is the same for one id or a
    // thousand. An id listed twice still gives its row once, an unknown id is left out, and the
    // answer does not follow the order of the list.
    return List(ctx, Select() + " WHERE id = ANY($1::text[]) ORDER BY created_at", {db::ArrayParam(ids)});
  }

  domain::Result<std::vector<domain::Soal>> FindByBanksoalId(const domain::Context& ctx,
                                                             const std::string& banksoal_id,
                                                             std::int64_t sequence_type) override {
    std::string sql = Select() + " WHERE banksoal_id = $1";
    if (sequence_type == 0) sql += " ORDER BY tipe_soal, created_at";
    if (sequence_type == 1) sql += " ORDER BY \"sequence\"";
    return List(ctx, sql, db::P(banksoal_id));
  }

  domain::Result<std::vector<domain::Soal>> FindByBanksoalIds(const domain::Context& ctx,
                                                              const std::vector<std::string>& banksoal_ids) override {
    if (banksoal_ids.empty()) return std::vector<domain::Soal>{};
    return List(ctx, Select() + " WHERE banksoal_id = ANY($1::text[]) ORDER BY tipe_soal, created_at",
                {db::ArrayParam(banksoal_ids)});
  }

  domain::Result<domain::Soal> FindNextCreatedAt(const domain::Context& ctx, const std::string& banksoal_id,
                                                 util::Time t) override {
    // The strict comparison keeps the question whose own created_at was passed as t from coming
    // back as its own successor.
    auto rows = pool_->Query(
        ctx, Select() + " WHERE banksoal_id = $1 AND created_at > $2::timestamptz ORDER BY created_at LIMIT 1",
        db::P(banksoal_id, t));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::Soal{};
    auto s = db::Scan<domain::Soal>(rows.value, 0);
    Decipher(s);
    return s;
  }

  domain::Result<dto::Pagination<domain::Soal>> Paginate(const domain::Context& ctx,
                                                         const dto::QuerySoal& q) override {
    auto w = dto::PageWindow::Of(q.pagination.page, q.pagination.perPage);
    std::string where = " WHERE banksoal_id = $1";
    // Parameters are numbered by their position: the bank is $1, and the type becomes $2 just when
    // its condition is added. A further filter has to append its text and its parameter together,
    // with a number that fits both cases.
    db::Params params = db::P(q.banksoal_id);
    if (q.tipe_soal > 0) {
      where += " AND tipe_soal = $2";
      params.push_back(db::ToParam(q.tipe_soal));
    }
    // Handing List in as the row reader gives the page the same deciphering as the other lists.
    return db::PageQuery<domain::Soal>(
        *pool_, ctx, Select(), kSoalTable, where, " ORDER BY created_at", params, w, dto::ToRule::kRowsOnPage,
        [&](const std::string& sql, const db::Params& p) { return List(ctx, sql, p); });
  }

  domain::Result<std::vector<dto::SoalInputted>> Inputted(const domain::Context& ctx,
                                                          const std::vector<std::string>& banksoal_ids) override {
    if (banksoal_ids.empty()) return std::vector<dto::SoalInputted>{};
    // A bank with three questions of type 1 and two of type 2 gives two rows, with totals 3 and 2.
    // The question text is not selected, so there is nothing to decipher.
    auto rows = pool_->Query(ctx,
                             "SELECT banksoal_id, tipe_soal, COUNT(*) AS total FROM " + db::Ident(kSoalTable) +
                                 " WHERE banksoal_id = ANY($1::text[]) GROUP BY tipe_soal, banksoal_id",
                             {db::ArrayParam(banksoal_ids)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<dto::SoalInputted>(rows.value);
  }

  domain::Error Save(const domain::Context& ctx, const domain::Soal& soal) override {
    auto row = Encipher(soal);
    if (!row.ok()) return row.err;
    // Built from the enciphered copy; using soal here would store the plain text while the switch
    // is on.
    auto [sql, params] = db::InsertStatement(kSoalTable, row.value);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::Soal& soal) override {
    auto row = Encipher(soal);
    if (!row.ok()) return row.err;
    auto [sql, params] = db::InsertStatement(kSoalTable, row.value);
    return tx.Exec(sql, params).err;
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::Soal>& soals) override {
    std::vector<domain::Soal> rows;
    rows.reserve(soals.size());
    // Every row is enciphered before the first INSERT is sent, so a cipher failure on a late
    // question returns with nothing written by this call.
    for (const auto& s : soals) {
      auto row = Encipher(s);
      if (!row.ok()) return row.err;
      rows.push_back(std::move(row.value));
    }
    return SaveAllRowsTx(tx, kSoalTable, rows);
  }

  // The record must carry its question text in plain form, as the read methods return it, because
  // it is enciphered again here. A record filled in part would overwrite the other columns with
  // its empty values.
  domain::Error Update(const domain::Context& ctx, const domain::Soal& soal) override {
    auto row = Encipher(soal);
    if (!row.ok()) return row.err;
    auto [sql, params] = db::UpdateStatement(kSoalTable, row.value);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error UpdateTx(const domain::Context&, db::Tx& tx, const domain::Soal& soal) override {
    auto row = Encipher(soal);
    if (!row.ok()) return row.err;
    auto [sql, params] = db::UpdateStatement(kSoalTable, row.value);
    return tx.Exec(sql, params).err;
  }

  domain::Error DeleteById(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    // No ids counts as success and sends no statement.
    if (ids.empty()) return {};
    return pool_->Exec(ctx, "DELETE FROM " + db::Ident(kSoalTable) + " WHERE id = ANY($1::text[])", {db::ArrayParam(ids)})
        .err;
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM " + db::Ident(kSoalTable)).err;
  }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<domain::Soal>() + " FROM " + db::Ident(kSoalTable); }

  // Shared by the list reads. The statement must select the record's columns, as Select() does,
  // and params must match its placeholders in number and order.
  domain::Result<std::vector<domain::Soal>> List(const domain::Context& ctx, const std::string& sql,
                                                 const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    auto out = db::ScanAll<domain::Soal>(rows.value);
    for (auto& s : out) Decipher(s);
    return out;
  }

  // The row as stored: the question text enciphered when the switch is on.
  // A cipher failure fails the write rather than storing an empty text.
  domain::Result<domain::Soal> Encipher(const domain::Soal& soal) const {
    domain::Soal row = soal;
    // With the switch off the copy goes out unchanged. With it on, pertanyaan is the one field
    // replaced; the other columns are stored as given.
    if (!cfg_.Database.Encrypt) return row;
    auto enc = cipher_.EncryptDB(soal.pertanyaan);
    if (!enc.ok()) return enc.err;
    row.pertanyaan = std::move(enc.value);
    return row;
  }

  // DecryptDB gives its input back when the text is not enciphered, so rows
  // written with the switch off read back as stored.
  void Decipher(domain::Soal& s) const {
    // The switch governs reading too: while it is off, a row written with it on comes back in its
    // enciphered form.
    if (!cfg_.Database.Encrypt) return;
    s.pertanyaan = cipher_.DecryptDB(s.pertanyaan).value;
  }

  std::shared_ptr<db::Pool> pool_;
  config::Config cfg_;
  util::FieldCipher cipher_;
};

}  // namespace

std::shared_ptr<SoalRepository> NewSoalRepository(std::shared_ptr<db::Pool> pool, config::Config cfg) {
  return std::make_shared<soalRepository>(std::move(pool), std::move(cfg));
}

}  // namespace repository
