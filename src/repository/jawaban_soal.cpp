/*
 * Stores and loads rows of "jawaban_soals", passing the option text through a field cipher on the
 * way. A write first builds a stored form of the record with Encipher and feeds that copy to a
 * generated INSERT or UPDATE, so the caller's record keeps its plain text. A read scans the rows
 * and runs Decipher on them in place before returning. Methods ending in Tx run on the caller's
 * transaction and leave the commit to the caller; the others go through the shared pool. One
 * configuration switch steers both directions.
 */
#include "repository/jawaban_soal.hpp"

#include "component/db.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"
#include "util/cipher.hpp"

namespace repository {
namespace {

constexpr std::string_view kJawabanSoalTable = "jawaban_soals";

class jawabanSoalRepository final : public JawabanSoalRepository {
 public:
  // The initialisers read cfg_, not the parameter cfg, which has been moved from by then. This
  // works because cfg_ is declared before cipher_, and members are built in declaration order.
  jawabanSoalRepository(std::shared_ptr<db::Pool> pool, config::Config cfg)
      : pool_(std::move(pool)), cfg_(std::move(cfg)), cipher_(util::FieldCipher::FromConfig(cfg_)) {}

  domain::Result<domain::JawabanSoal> FindById(const domain::Context& ctx, const std::string& id) override {
    auto rows = pool_->Query(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
    if (!rows.ok()) return rows.err;
    // No match is a success with a default record, so callers must look at the record and not at
    // the error.
    if (rows.value.Empty()) return domain::JawabanSoal{};
    auto j = db::Scan<domain::JawabanSoal>(rows.value, 0);
    Decipher(j);
    return j;
  }

  domain::Result<std::vector<domain::JawabanSoal>> FindBySoalIds(const domain::Context& ctx,
                                                                 const std::vector<std::string>& soal_ids) override {
    if (soal_ids.empty()) return std::vector<domain::JawabanSoal>{};
    // The id settles ties, so options created at the same instant still come back in the same
    // order each time.
    auto rows = pool_->Query(ctx, Select() + " WHERE soal_id = ANY($1::text[]) ORDER BY created_at, id",
                             {db::ArrayParam(soal_ids)});
    if (!rows.ok()) return rows.err;
    auto out = db::ScanAll<domain::JawabanSoal>(rows.value);
    for (auto& j : out) Decipher(j);
    return out;
  }

  domain::Error Save(const domain::Context& ctx, const domain::JawabanSoal& jawaban) override {
    auto row = Encipher(jawaban);
    if (!row.ok()) return row.err;
    auto [sql, params] = db::InsertStatement(kJawabanSoalTable, row.value);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::JawabanSoal& jawaban) override {
    auto row = Encipher(jawaban);
    if (!row.ok()) return row.err;
    auto [sql, params] = db::InsertStatement(kJawabanSoalTable, row.value);
    return tx.Exec(sql, params).err;
  }

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::JawabanSoal>& jawabans) override {
    // The whole list is enciphered before the first statement. If the third of five records fails,
    // none of the five has been sent.
    auto rows = EncipherAll(jawabans);
    if (!rows.ok()) return rows.err;
    return SaveAllRows(*pool_, ctx, kJawabanSoalTable, rows.value);
  }

  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx,
                          const std::vector<domain::JawabanSoal>& jawabans) override {
    auto rows = EncipherAll(jawabans);
    if (!rows.ok()) return rows.err;
    return SaveAllRowsTx(tx, kJawabanSoalTable, rows.value);
  }

  domain::Error UpdateTx(const domain::Context&, db::Tx& tx, const domain::JawabanSoal& jawaban) override {
    auto row = Encipher(jawaban);
    if (!row.ok()) return row.err;
    auto [sql, params] = db::UpdateStatement(kJawabanSoalTable, row.value);
    return tx.Exec(sql, params).err;
  }

  // ANY over an empty array is false, so the NOT makes the condition true for each row of the
  // question. With ids a, b, c stored and a, b kept, just c is deleted.
  domain::Error DeleteNotInTx(const domain::Context&, db::Tx& tx, const std::string& soal_id,
                              const std::vector<std::string>& keep_ids) override {
    // An empty keep list is meaningful here: every option of the question goes.
    return tx
        .Exec("DELETE FROM " + db::Ident(kJawabanSoalTable) + " WHERE soal_id = $1 AND NOT (id = ANY($2::text[]))",
              {db::ToParam(soal_id), db::ArrayParam(keep_ids)})
        .err;
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override {
    return tx.Exec("DELETE FROM " + db::Ident(kJawabanSoalTable)).err;
  }

 private:
  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::JawabanSoal>() + " FROM " + db::Ident(kJawabanSoalTable);
  }

  // Stops at the first record that fails and returns its error; otherwise the output has the same
  // length and order as the input.
  domain::Result<std::vector<domain::JawabanSoal>> EncipherAll(
      const std::vector<domain::JawabanSoal>& jawabans) const {
    std::vector<domain::JawabanSoal> rows;
    rows.reserve(jawabans.size());
    for (const auto& j : jawabans) {
      auto row = Encipher(j);
      if (!row.ok()) return row.err;
      rows.push_back(std::move(row.value));
    }
    return rows;
  }

  // The row as stored: a present option text enciphered when the switch is
  // on. A cipher failure fails the write rather than storing an empty text.
  domain::Result<domain::JawabanSoal> Encipher(const domain::JawabanSoal& j) const {
    domain::JawabanSoal row = j;
    // A text that is present but empty still goes to the cipher; just a missing one is passed
    // through.
    if (!cfg_.Database.Encrypt || !j.text_jawaban) return row;
    auto enc = cipher_.EncryptDB(*j.text_jawaban);
    if (!enc.ok()) return enc.err;
    row.text_jawaban = std::move(enc.value);
    return row;
  }

  // Must keep the same guard as Encipher. If one of them changed alone, text would be written in
  // one form and read as the other.
  void Decipher(domain::JawabanSoal& j) const {
    if (!cfg_.Database.Encrypt || !j.text_jawaban) return;
    j.text_jawaban = cipher_.DecryptDB(*j.text_jawaban).value;
  }

  std::shared_ptr<db::Pool> pool_;
  config::Config cfg_;
  util::FieldCipher cipher_;
};

}  // namespace

std::shared_ptr<JawabanSoalRepository> NewJawabanSoalRepository(std::shared_ptr<db::Pool> pool, config::Config cfg) {
  return std::make_shared<jawabanSoalRepository>(std::move(pool), std::move(cfg));
}

}  // namespace repository
