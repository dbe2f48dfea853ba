/*
 * Stores, reads and grades the participants' answer rows in "jawaban_pesertas". Ordinary reads and
 * writes run on the pool, many through One, List or Exists, or on a caller's transaction. Answers
 * given during an exam take a stricter path: GuardedSql puts the session check, the update and the
 * outcome into one statement, Guarded runs it, and ScanOutcome reports what held, so a refused
 * write is an outcome and not an error. The two lock methods serialise paper building and help
 * only if each builder takes them before it reads. The cipher serves FindSheetPart alone.
 */
#include "repository/jawaban_peserta.hpp"

#include "component/db.hpp"
#include "component/paginate.hpp"
#include "component/row.hpp"
#include "repository/save_all.hpp"
#include "repository/siswa_ujian.hpp"
#include "util/cipher.hpp"
#include "util/json_record.hpp"
#include "util/local_time.hpp"

namespace repository {
namespace {

constexpr std::string_view kJawabanPesertaTable = "jawaban_pesertas";

// The participant's running session, chosen by the session repository's own
// filter, with whether its time (plus the grace) is over. $1 is the row, $2
// the participant, $3 the grace in seconds, $4 the start of the local day. The
// session row is share-locked, so a finish that is changing it makes this
// statement wait and then see the finished session; a write that got in first
// is part of what the finish scores. A shadow start that cannot be read counts
// as long past.
std::string RunningSession() {
  // The text leaves out WITH so that callers can add further parts, and they refer to s and r by
  // name. With lama 3600 and a grace of 30, a write is late once 3630 seconds have passed since
  // the start. r joins s, so without a running session no row is found either. The left join keeps
  // an answer whose question is gone; its type is then null.
  return R"(
s AS (
  SELECT su.jadwal_id,
         COALESCE(now() > )" + ShadowStart() + R"( + make_interval(secs => j.lama + $3::bigint), true) AS late
 )" + RunningSessionFrom("$2", "$4") + R"(
  FOR SHARE OF su
),
r AS (
  SELECT jp.id, jp.jawab, q.tipe_soal
  FROM jawaban_pesertas jp JOIN s ON s.jadwal_id = jp.jadwal_id
  LEFT JOIN soals q ON q.id = jp.soal_id
  WHERE jp.id = $1 AND jp.peserta_id = $2
))";
}

// With no FROM at the top there is one outcome row even when s and r are empty. The scalar
// subqueries require s and r to hold at most one row each. Without a session, late reads false, so
// look at session first. jawab is the text from before any update in the same statement. The list
// ends open: the caller appends the "written" column, and ScanOutcome finds the columns by these
// names.
constexpr std::string_view kOutcome = R"(
SELECT (SELECT count(*) FROM s) AS session,
       coalesce((SELECT late FROM s), false) AS late,
       (SELECT count(*) FROM r) AS "row",
       coalesce((SELECT tipe_soal FROM r), 0) AS tipe_soal,
       (SELECT jawab FROM r) AS jawab,
       )";

// " FROM" the listed sheets (numbered k.n in list order) with their rows
// ("a"); the sheets are $1 to $3 (SheetParams). Each sheet is looked up by
// its own index scan: joined plainly, the planner misjudges the list and
// scans the whole table for every batch.
std::string FromSheets() {
  // unnest pairs the three arrays by position and numbers the sheets from 1. OFFSET 0 removes no
  // rows, but it stops the planner from folding the subquery back into the plain join. A sheet
  // without rows contributes nothing, and one listed twice gives its rows twice.
  return " FROM unnest($1::text[], $2::text[], $3::text[]) WITH ORDINALITY AS k(peserta_id, jadwal_id, banksoal_id, n)"
         " CROSS JOIN LATERAL (SELECT * FROM jawaban_pesertas r WHERE r.peserta_id = k.peserta_id"
         " AND r.jadwal_id = k.jadwal_id AND r.banksoal_id = k.banksoal_id OFFSET 0) a";
}

// Entry i of each array belongs to sheet i, so the three must stay equally long and in this order.
// Sheets (p1, j1, b1) and (p2, j1, b1) become {p1,p2}, {j1,j1} and {b1,b1}.
db::Params SheetParams(const std::vector<SheetKey>& sheets) {
  std::vector<std::string> peserta_ids, jadwal_ids, banksoal_ids;
  for (const auto& s : sheets) {
    peserta_ids.push_back(s.peserta_id);
    jadwal_ids.push_back(s.jadwal_id);
    banksoal_ids.push_back(s.banksoal_id);
  }
  return {db::ArrayParam(peserta_ids), db::ArrayParam(jadwal_ids), db::ArrayParam(banksoal_ids)};
}

class jawabanPesertaRepository final : public JawabanPesertaRepository {
 public:
  // The encryption flag and the cipher are fixed at construction. The cipher is built either way;
  // encrypt_ decides whether it is used.
  jawabanPesertaRepository(std::shared_ptr<db::Pool> pool, config::Config cfg)
      : pool_(std::move(pool)), encrypt_(cfg.Database.Encrypt), cipher_(util::FieldCipher::FromConfig(cfg)) {}

  domain::Result<domain::JawabanPeserta> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, Select() + " WHERE id = $1 LIMIT 1", db::P(id));
  }

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::JawabanPeserta>& rows) override {
    return SaveAllRows(*pool_, ctx, kJawabanPesertaTable, rows);
  }

  // All rows join the caller's transaction, so a paper stored through this call becomes visible as
  // a whole at commit or not at all.
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx,
                          const std::vector<domain::JawabanPeserta>& rows) override {
    return SaveAllRowsPreparedTx(tx, kJawabanPesertaTable, rows);
  }

  domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalId(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& jadwal_id) override {
    return List(ctx, Select() + " WHERE peserta_id = $1 AND jadwal_id = $2 ORDER BY created_at",
                db::P(peserta_id, jadwal_id));
  }

  domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalIdAndPart(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& jadwal_id,
      std::int64_t part) override {
    return List(ctx, Select() + " WHERE peserta_id = $1 AND jadwal_id = $2 AND \"part\" = $3 ORDER BY created_at",
                db::P(peserta_id, jadwal_id, part));
  }

  // The participant is part of the condition, so the id of somebody else's row gives an empty
  // record, just like an unknown id.
  domain::Result<domain::JawabanPeserta> FindByIdAndPesertaId(const domain::Context& ctx, const std::string& id,
                                                              const std::string& peserta_id) override {
    return One(ctx, Select() + " WHERE id = $1 AND peserta_id = $2 ORDER BY created_at LIMIT 1",
               db::P(id, peserta_id));
  }

  // Several rows can carry the same code and the oldest one is returned. Whether the code belongs
  // to more than one participant is told only by FindByBanksoalAndPaperCodeForUpdateTx.
  domain::Result<domain::JawabanPeserta> FindByBanksoalAndPaperCode(const domain::Context& ctx,
                                                                    const std::string& banksoal_id,
                                                                    const std::string& paper_code) override {
    return One(ctx, Select() + " WHERE banksoal_id = $1 AND paper_code = $2 ORDER BY created_at LIMIT 1",
               db::P(banksoal_id, paper_code));
  }

  domain::Result<std::vector<domain::JawabanPeserta>> FindByJadwalIdAndPesertaIds(
      const domain::Context& ctx, const std::string& jadwal_id, const std::vector<std::string>& peserta_ids) override {
    if (peserta_ids.empty()) return std::vector<domain::JawabanPeserta>{};
    return List(ctx, Select() + " WHERE jadwal_id = $1 AND peserta_id = ANY($2::text[]) ORDER BY created_at",
                {db::ToParam(jadwal_id), db::ArrayParam(peserta_ids)});
  }

  // Writes the whole record back, unlike UpdateAiOpinion and UpdateJawabTx, which name their
  // columns and so leave a change made to the others meanwhile in place.
  domain::Error Update(const domain::Context& ctx, const domain::JawabanPeserta& row) override {
    auto [sql, params] = db::UpdateStatement(kJawabanPesertaTable, row);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error UpdateTx(const domain::Context&, db::Tx& tx, const domain::JawabanPeserta& row) override {
    auto [sql, params] = db::UpdateStatement(kJawabanPesertaTable, row);
    return tx.Exec(sql, params).err;
  }

  domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalIdAndBanksoalId(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& jadwal_id,
      const std::string& banksoal_id) override {
    return List(ctx,
                Select() + " WHERE banksoal_id = $1 AND peserta_id = $2 AND jadwal_id = $3 ORDER BY created_at",
                db::P(banksoal_id, peserta_id, jadwal_id));
  }

  // Same read as the pool version, but it also sees rows this transaction has written and not yet
  // committed.
  domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalIdAndBanksoalIdTx(
      const domain::Context&, db::Tx& tx, const std::string& peserta_id, const std::string& jadwal_id,
      const std::string& banksoal_id) override {
    auto rows = tx.Query(
        Select() + " WHERE banksoal_id = $1 AND peserta_id = $2 AND jadwal_id = $3 ORDER BY created_at",
        db::P(banksoal_id, peserta_id, jadwal_id));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::JawabanPeserta>(rows.value);
  }

  domain::Result<std::vector<std::string>> SoalIdsOfSheets(const domain::Context& ctx,
                                                           const std::vector<SheetKey>& sheets) override {
    if (sheets.empty()) return std::vector<std::string>{};
    // Many sheets share the same questions; DISTINCT returns each question id once, in no set
    // order.
    auto rows = pool_->Query(ctx, "SELECT DISTINCT a.soal_id" + FromSheets(), SheetParams(sheets));
    if (!rows.ok()) return rows.err;
    std::vector<std::string> out;
    for (int r = 0; r < rows.value.Size(); ++r) out.emplace_back(rows.value.Get(r, 0));
    return out;
  }

  domain::Result<std::vector<domain::JawabanPeserta>> FindBySheetsTx(const domain::Context&, db::Tx& tx,
                                                                    const std::vector<SheetKey>& sheets) override {
    if (sheets.empty()) return std::vector<domain::JawabanPeserta>{};
    // Sorting by k.n first keeps the sheets in the caller's order, so the flat list can be cut
    // into sheets again. The id settles equal creation times.
    auto rows = tx.Query("SELECT " + db::ColumnList<domain::JawabanPeserta>("a.") + FromSheets() +
                             " ORDER BY k.n, a.created_at, a.id",
                         SheetParams(sheets));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::JawabanPeserta>(rows.value);
  }

  // Grades many rows in one statement. Each id should occur once: if two grades name the same row,
  // PostgreSQL applies only one of them and does not say which. Each grade must also carry the
  // participant who owns its row, because a row whose participant is not in the list is left
  // unchanged without an error.
  domain::Error GradeAllTx(const domain::Context&, db::Tx& tx, const std::vector<RowGrade>& grades,
                           util::Time graded_at) override {
    if (grades.empty()) return {};
    std::vector<std::string> ids, points, correct, checked, peserta_ids;
    std::unordered_set<std::string> seen;
    for (const auto& g : grades) {
      ids.push_back(g.id);
      // The parameter is dereferenced to get its text, so these three fields must give a non-null
      // value.
      points.push_back(*db::ToParam(g.point));
      correct.push_back(*db::ToParam(g.iscorrect));
      checked.push_back(*db::ToParam(g.checked));
      // Rows of one participant repeat the id; the set keeps the first. Three grades for p1, p1
      // and p2 give three entries in the other arrays and {p1,p2} here, which is fine because $6
      // is only a filter and is not paired by position.
      if (seen.insert(g.peserta_id).second) peserta_ids.push_back(g.peserta_id);
    }
    // The participants narrow the rows to their sheets by index; matched
    // by id alone, the planner hashes the whole table.
    return tx
        .Exec("UPDATE jawaban_pesertas AS a SET point = g.point, iscorrect = g.iscorrect, checked = g.checked, "
              "updated_at = CASE WHEN g.checked THEN $5::timestamptz ELSE a.updated_at END "
              "FROM unnest($1::text[], $2::float8[], $3::bool[], $4::bool[]) AS g(id, point, iscorrect, checked) "
              "WHERE a.id = g.id AND a.peserta_id = ANY($6::text[])",
              {db::ArrayParam(ids), db::ArrayParam(points), db::ArrayParam(correct), db::ArrayParam(checked),
               db::ToParam(graded_at), db::ArrayParam(peserta_ids)})
        .err;
  }

  domain::Result<std::vector<domain::BanksoalCorrection>> SelectBanksoalIdNotChecked(
      const domain::Context& ctx, const std::vector<std::int64_t>& types) override {
    std::vector<std::string> texts;
    // The numbers travel as texts in an array and are cast back by bigint[] in the statement. An
    // empty list matches no type and gives an empty answer.
    for (auto t : types) texts.push_back(std::to_string(t));
    // Banks with nothing left to grade do not appear, rather than appearing with a total of 0.
    auto rows = pool_->Query(ctx,
                             "SELECT jawaban_pesertas.banksoal_id, COUNT(jawaban_pesertas.banksoal_id) AS total" +
                                 NotCheckedJoin() + " AND soals.tipe_soal = ANY($1::bigint[])" +
                                 " GROUP BY jawaban_pesertas.banksoal_id",
                             {db::ArrayParam(texts)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::BanksoalCorrection>(rows.value);
  }

  domain::Result<dto::Pagination<domain::JawabanPeserta>> SelectNotChecked(const domain::Context& ctx,
                                                                           const domain::QueryAnswer& q) override {
    auto w = dto::PageWindow::Of(q.page, q.perPage);
    // Both queries share this text, so the page and the total use the same conditions. $1 and $2
    // belong to it; the page query adds the offset and limit as $3 and $4, which the count must
    // not receive.
    const std::string where = NotCheckedJoin() + " AND jawaban_pesertas.banksoal_id = $1 AND soals.tipe_soal = $2";
    const db::Params params = db::P(q.BkId, q.Qt);
    auto rows = pool_->Query(ctx,
                             "SELECT " + db::ColumnList<domain::JawabanPeserta>("jawaban_pesertas.") + where +
                                 " ORDER BY soals.created_at ASC, jawaban_pesertas.created_at ASC OFFSET $3 LIMIT $4",
                             db::P(q.BkId, q.Qt, w.offset, w.limit));
    if (!rows.ok()) return rows.err;
    auto count = pool_->Query(ctx, "SELECT COUNT(*)" + where, params);
    if (!count.ok()) return count.err;
    std::int64_t total = 0;
    if (!count.value.Empty()) db::FromText(count.value.Get(0, 0), total);
    return w.Page(total, db::ScanAll<domain::JawabanPeserta>(rows.value));
  }

  domain::Error DeleteByBanksoalAndPesertaAndJadwal(const domain::Context& ctx, const std::string& banksoal_id,
                                                    const std::string& peserta_id,
                                                    const std::string& jadwal_id) override {
    return pool_
        ->Exec(ctx, "DELETE FROM jawaban_pesertas WHERE banksoal_id = $1 AND peserta_id = $2 AND jadwal_id = $3",
               db::P(banksoal_id, peserta_id, jadwal_id))
        .err;
  }

  domain::Error DeleteByBanksoalAndPesertaAndJadwalTx(db::Tx& tx, const std::string& banksoal_id,
                                                      const std::string& peserta_id,
                                                      const std::string& jadwal_id) override {
    return tx.Exec("DELETE FROM jawaban_pesertas WHERE banksoal_id = $1 AND peserta_id = $2 AND jadwal_id = $3",
                   db::P(banksoal_id, peserta_id, jadwal_id))
        .err;
  }

  // Puts a sheet back to ungraded and keeps the answers themselves. The arguments come as
  // schedule, bank, participant, while the placeholders go bank, participant, schedule; all are
  // strings, so the compiler will not notice a swap.
  domain::Error ResetCheckedTx(const domain::Context&, db::Tx& tx, const std::string& jadwal_id,
                               const std::string& banksoal_id, const std::string& peserta_id) override {
    return tx
        .Exec("UPDATE jawaban_pesertas SET point = 0, checked = false, iscorrect = false"
              " WHERE banksoal_id = $1 AND peserta_id = $2 AND jadwal_id = $3",
              db::P(banksoal_id, peserta_id, jadwal_id))
        .err;
  }

  // The row stays locked until the transaction ends; an empty record means that there was nothing
  // to lock.
  domain::Result<domain::JawabanPeserta> FindByIdForUpdateTx(const domain::Context&, db::Tx& tx,
                                                             const std::string& id) override {
    auto rows = tx.Query(Select() + " WHERE id = $1 LIMIT 1 FOR UPDATE", db::P(id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::JawabanPeserta{};
    return db::Scan<domain::JawabanPeserta>(rows.value, 0);
  }

  domain::Result<PaperCodeMatch> FindByBanksoalAndPaperCodeForUpdateTx(const domain::Context&, db::Tx& tx,
                                                                       const std::string& banksoal_id,
                                                                       const std::string& paper_code) override {
    // There is no LIMIT: every row with the code has to be seen to tell whether it is ambiguous,
    // and all of them are locked. The fixed order also makes the row that is returned predictable.
    auto rows = tx.Query(Select() + " WHERE banksoal_id = $1 AND paper_code = $2 ORDER BY created_at, id FOR UPDATE",
                         db::P(banksoal_id, paper_code));
    if (!rows.ok()) return rows.err;
    PaperCodeMatch m;
    auto all = db::ScanAll<domain::JawabanPeserta>(rows.value);
    // No row leaves the default match, whose row has an empty id.
    if (all.empty()) return m;
    m.row = all.front();
    // The code is ambiguous when rows of another participant carry it too. Rows of p1, p1 and p2
    // return the oldest row of p1 with ambiguous set; two rows of p1 alone do not set it.
    for (const auto& r : all)
      if (r.peserta_id != m.row.peserta_id) m.ambiguous = true;
    return m;
  }

  // Touches just the opinion and the change time, so a grade or answer saved while the opinion was
  // being prepared is not overwritten.
  domain::Error UpdateAiOpinion(const domain::Context& ctx, const std::string& id,
                                const std::string& ai_opinion) override {
    return pool_
        ->Exec(ctx, "UPDATE jawaban_pesertas SET ai_opinion = $2, updated_at = $3 WHERE id = $1",
               db::P(id, ai_opinion, util::Now()))
        .err;
  }

  // Does not look at the session or its time. StoreAnswer and StoreEssayJawab are the writes that
  // do.
  domain::Error UpdateJawabTx(const domain::Context&, db::Tx& tx, const std::string& id,
                              const std::string& jawab) override {
    return tx.Exec("UPDATE jawaban_pesertas SET jawab = $2, updated_at = $3 WHERE id = $1", db::P(id, jawab, util::Now()))
        .err;
  }

  // Same reset as ResetCheckedTx, run on the pool, and with the same difference between argument
  // and placeholder order.
  domain::Error ResetChecked(const domain::Context& ctx, const std::string& jadwal_id, const std::string& banksoal_id,
                             const std::string& peserta_id) override {
    return pool_
        ->Exec(ctx,
               "UPDATE jawaban_pesertas SET point = 0, checked = false, iscorrect = false"
               " WHERE banksoal_id = $1 AND peserta_id = $2 AND jadwal_id = $3",
               db::P(banksoal_id, peserta_id, jadwal_id))
        .err;
  }

  domain::Result<bool> ExistsByBanksoalId(const domain::Context& ctx, const std::string& banksoal_id) override {
    return Exists(ctx, "SELECT EXISTS (SELECT 1 FROM jawaban_pesertas WHERE banksoal_id = $1)", db::P(banksoal_id));
  }

  domain::Result<bool> ExistsByBanksoalIdSoalId(const domain::Context& ctx, const std::string& banksoal_id,
                                                const std::string& soal_id) override {
    return Exists(ctx, "SELECT EXISTS (SELECT 1 FROM jawaban_pesertas WHERE banksoal_id = $1 AND soal_id = $2)",
                  db::P(banksoal_id, soal_id));
  }

  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM jawaban_pesertas").err; }
  domain::Error DeleteAll(const domain::Context& ctx) override {
    return pool_->Exec(ctx, "DELETE FROM jawaban_pesertas").err;
  }

  // Fetches the answer rows of one part, their questions and the options of those questions in one
  // round trip. The branches of a UNION need equal columns, so each record travels as JSON text
  // with a kind: 0 answer, 1 question, 2 option. A question used by two answers comes once,
  // because it is selected by IN. Within a kind the oldest comes first, and the id settles ties.
  domain::Result<SheetPart> FindSheetPart(const domain::Context& ctx, const std::string& peserta_id,
                                          const std::string& jadwal_id, std::int64_t part) override {
    // Three kinds of record in one answer, each row one JSON document.
    static const db::Prepared sql{R"(
WITH r AS (SELECT * FROM jawaban_pesertas WHERE peserta_id = $1 AND jadwal_id = $2 AND "part" = $3)
SELECT 0 AS kind, to_json(r)::text AS doc, r.created_at AS at, r.id AS tie FROM r
UNION ALL
SELECT 1, to_json(q)::text, q.created_at, q.id FROM soals q WHERE q.id IN (SELECT soal_id FROM r)
UNION ALL
SELECT 2, to_json(o)::text, o.created_at, o.id FROM jawaban_soals o WHERE o.soal_id IN (SELECT soal_id FROM r)
ORDER BY kind, at, tie)"};
    auto rows = pool_->Query(ctx, sql, db::P(peserta_id, jadwal_id, part));
    if (!rows.ok()) return rows.err;
    SheetPart out;
    for (int i = 0; i < rows.value.Size(); ++i) {
      util::Json doc = util::ParseJson(rows.value.Get(i, 1));
      std::string_view kind = rows.value.Get(i, 0);
      if (kind == "0") {
        domain::JawabanPeserta r;
        // A document that does not fit its record is left out without an error, so the lists can
        // be shorter than the query's answer.
        if (util::FromJson(doc, r)) out.rows.push_back(std::move(r));
      } else if (kind == "1") {
        domain::Soal q;
        if (!util::FromJson(doc, q)) continue;
        // The question text here and the option text below are the two fields decrypted; answer
        // rows go out as they are stored.
        if (encrypt_) q.pertanyaan = cipher_.DecryptDB(q.pertanyaan).value;
        out.soals.push_back(std::move(q));
      } else {
        domain::JawabanSoal o;
        if (!util::FromJson(doc, o)) continue;
        // A null option text stays null and is not handed to the cipher.
        if (encrypt_ && o.text_jawaban) o.text_jawaban = cipher_.DecryptDB(*o.text_jawaban).value;
        out.options.push_back(std::move(o));
      }
    }
    return out;
  }

  domain::Result<bool> ExistsByPesertaIdAndJadwalIdTx(const domain::Context&, db::Tx& tx,
                                                      const std::string& peserta_id,
                                                      const std::string& jadwal_id) override {
    auto rows = tx.Query("SELECT EXISTS (SELECT 1 FROM jawaban_pesertas WHERE peserta_id = $1 AND jadwal_id = $2)",
                         db::P(peserta_id, jadwal_id));
    if (!rows.ok()) return rows.err;
    // Booleans are compared in PostgreSQL's text form, where true is "t".
    return !rows.value.Empty() && rows.value.Get(0, 0) == "t";
  }

  // Advisory locks keyed by text hashes; a hash collision only makes two
  // unrelated builds wait for each other.
  domain::Error LockPaperTx(const domain::Context&, db::Tx& tx, const std::string& peserta_id,
                            const std::string& jadwal_id) override {
    // Waits instead of failing, and is released when the transaction ends. Take it before
    // ExistsByPesertaIdAndJadwalIdTx: at the default isolation level a second build then waits for
    // the first to commit and finds its rows. With the check first, both could see nothing and
    // build the paper twice.
    return tx.Exec("SELECT pg_advisory_xact_lock(hashtext('paper:' || $1), hashtext($2))", db::P(peserta_id, jadwal_id))
        .err;
  }

  // Two statements, so the bank's lock is surely taken before the schedule's.
  domain::Error LockPaperCodesTx(const domain::Context&, db::Tx& tx, const std::string& banksoal_id,
                                 const std::string& jadwal_id) override {
    // The fixed order prevents a deadlock: if one transaction held the bank and wanted the
    // schedule while another held the schedule and wanted the bank, neither could go on.
    if (auto r = tx.Exec("SELECT pg_advisory_xact_lock(hashtext('paper-code-bank'), hashtext($1))", db::P(banksoal_id));
        !r.ok())
      return r.err;
    return tx.Exec("SELECT pg_advisory_xact_lock(hashtext('paper-code'), hashtext($1))", db::P(jadwal_id)).err;
  }

  domain::Result<std::unordered_set<std::string>> PaperCodesByJadwalIdTx(const domain::Context&, db::Tx& tx,
                                                                         const std::string& jadwal_id) override {
    // Built once, on the first call. The column name is pasted into the SQL text, so it has to be
    // a literal, as it is here and in the bank version below.
    static const db::Prepared sql{DistinctCodesSql("jadwal_id")};
    return CodeSet(tx.Query(sql, db::P(jadwal_id)));
  }

  domain::Result<std::unordered_set<std::string>> PaperCodesByBanksoalIdTx(const domain::Context&, db::Tx& tx,
                                                                           const std::string& banksoal_id) override {
    static const db::Prepared sql{DistinctCodesSql("banksoal_id")};
    return CodeSet(tx.Query(sql, db::P(banksoal_id)));
  }

  domain::Result<std::unordered_set<std::string>> PaperCodesHeldTx(const domain::Context&, db::Tx& tx,
                                                                   const std::string& banksoal_id,
                                                                   const std::string& jadwal_id,
                                                                   const std::vector<std::string>& codes) override {
    // A code counts as held if the bank or the schedule uses it, and UNION returns it once even
    // when both do. Only the given codes are tested, so an empty list gives an empty set.
    static const db::Prepared sql{
        "SELECT paper_code FROM jawaban_pesertas WHERE banksoal_id = $1 AND paper_code = ANY($3::text[]) "
        "UNION SELECT paper_code FROM jawaban_pesertas WHERE jadwal_id = $2 AND paper_code = ANY($3::text[])"};
    return CodeSet(tx.Query(sql, {db::ToParam(banksoal_id), db::ToParam(jadwal_id), db::ArrayParam(codes)}));
  }

  // Saves an answer if the session runs, the time is not over and the question's type is allowed;
  // the returned RowWrite tells which of these held. An empty refused_types refuses no type, since
  // <> ALL of an empty array is true.
  domain::Result<RowWrite> StoreAnswer(const domain::Context& ctx, const std::string& id,
                                       const std::string& peserta_id, const std::string& jawab,
                                       const std::vector<std::int64_t>& refused_types,
                                       std::int64_t grace_seconds) override {
    // For type 1 the answer '0' is stored but counts as not answered: '0' gives answered = false
    // and '3' gives true. For other types '0' counts as answered. A row without a question has no
    // type and is refused.
    static const db::Prepared stmt{
        GuardedSql("jawab = $5, answered = NOT (r.tipe_soal = 1 AND $5 = '0'), updated_at = now()",
                   " AND r.tipe_soal IS NOT NULL AND r.tipe_soal <> ALL ($6::bigint[])")};
    std::vector<std::string> refused;
    for (auto t : refused_types) refused.push_back(std::to_string(t));
    // The order fixes the placeholders: these are $1 to $5, and the refused types are added as $6.
    auto params = db::P(id, peserta_id, grace_seconds, DayStart(), jawab);
    params.push_back(db::ArrayParam(refused));
    return Guarded(ctx, stmt, params);
  }

  domain::Result<RowWrite> StoreDoubt(const domain::Context& ctx, const std::string& id, const std::string& peserta_id,
                                      bool ragu, std::int64_t grace_seconds) override {
    // No extra condition, so a doubt mark is accepted for every question type and even when the
    // question is gone. The change time is left alone.
    static const db::Prepared stmt{GuardedSql("ragu_ragu = $5", "")};
    return Guarded(ctx, stmt, db::P(id, peserta_id, grace_seconds, DayStart(), ragu));
  }

  domain::Result<RowWrite> FindWritable(const domain::Context& ctx, const std::string& id,
                                        const std::string& peserta_id, std::int64_t grace_seconds) override {
    // The same checks without a write; the constant fills the "written" column that ScanOutcome
    // expects. The share lock ends with this statement, so the answer can be out of date at once
    // and a later write has to check again. Unlike the guarded writes, this keeps jawab in the
    // outcome.
    auto rows = pool_->Query(ctx, "WITH " + RunningSession() + std::string(kOutcome) + "false AS written",
                             db::P(id, peserta_id, grace_seconds, DayStart()));
    if (!rows.ok()) return rows.err;
    return ScanOutcome(rows.value);
  }

  domain::Result<RowWrite> StoreEssayJawab(const domain::Context& ctx, const std::string& id,
                                           const std::string& peserta_id, const std::optional<std::string>& expected,
                                           const std::string& jawab, std::int64_t grace_seconds) override {
    // Writes only if the stored text is still the expected one: if "ab" was read and another save
    // made it "abc", nothing is written. IS NOT DISTINCT FROM lets a null expectation match a null
    // answer, which = would not. The test is on t, because PostgreSQL checks the target row again
    // after waiting for a competing update, while r keeps the old text.
    static const db::Prepared stmt{GuardedSql("jawab = $5", " AND r.tipe_soal = 2 AND t.jawab IS NOT DISTINCT FROM $6")};
    return Guarded(ctx, stmt, db::P(id, peserta_id, grace_seconds, DayStart(), jawab, expected));
  }

 private:
  // Worked out anew at each call, so the first statement after local midnight already uses the new
  // day.
  static util::Time DayStart() { return util::StartOfLocalDay(util::Now()); }

  static std::string Select() {
    return "SELECT " + db::ColumnList<domain::JawabanPeserta>() + " FROM " + db::Ident(kJawabanPesertaTable);
  }

  // The correction desk's join: answers of finished sessions not yet graded.
  static std::string NotCheckedJoin() {
    // Ends inside the WHERE clause, so callers go on with " AND ...". The session must match in
    // participant, schedule and bank, and an answer whose question no longer exists is dropped by
    // the inner join.
    return " FROM jawaban_pesertas"
           " INNER JOIN siswa_ujians ON siswa_ujians.peserta_id = jawaban_pesertas.peserta_id"
           " AND siswa_ujians.jadwal_id = jawaban_pesertas.jadwal_id"
           " AND siswa_ujians.banksoal_id = jawaban_pesertas.banksoal_id"
           " INNER JOIN soals ON soals.id = jawaban_pesertas.soal_id"
           " WHERE siswa_ujians.status_ujian = 3 AND jawaban_pesertas.checked = false";
  }

  // One statement: the checks of RunningSession(), the write (`set`, under the
  // checks and `extra`) and the outcome. $1 to $4 as in RunningSession().
  static std::string GuardedSql(std::string_view set, std::string_view extra) {
    // Both texts may use t (the row being written), r and s, number their own values from $5, and
    // must be fixed SQL because they are pasted in. The final SELECT sees the table as it was
    // before the update, so the ids returned through u are its only proof of a write. A late
    // session makes u empty while session and row still report what was found.
    return "WITH " + RunningSession() + ",\nu AS (UPDATE jawaban_pesertas t SET " + std::string(set) +
           " FROM r, s WHERE t.id = r.id AND t.peserta_id = $2 AND NOT s.late" + std::string(extra) +
           " RETURNING t.id)" + std::string(kOutcome) + "(SELECT count(*) FROM u) > 0 AS written";
  }

  domain::Result<RowWrite> Guarded(const domain::Context& ctx, const db::Prepared& stmt, const db::Params& params) {
    auto rows = pool_->Query(ctx, stmt, params);
    if (!rows.ok()) return rows.err;
    auto out = ScanOutcome(rows.value);
    // After a successful write this would be the old text, so it is dropped rather than passed off
    // as the stored answer.
    out.jawab.reset();
    return out;
  }

  // The distinct paper codes of the rows whose `column` is $1. A bank or a
  // schedule holds few distinct codes on many rows: walk them one index step
  // each instead of reading every row.
  static std::string DistinctCodesSql(std::string_view column) {
    // Each step asks for the smallest code above the last one. Rows with A, A, B, C give A, B, C
    // and then null; the null ends the recursion and the last filter removes it. The saving needs
    // an index that starts with the column and goes on with paper_code.
    const std::string c(column);
    return R"(
WITH RECURSIVE c AS (
  (SELECT paper_code FROM jawaban_pesertas WHERE )" + c + R"( = $1 AND paper_code IS NOT NULL ORDER BY paper_code LIMIT 1)
  UNION ALL
  SELECT (SELECT j.paper_code FROM jawaban_pesertas j
          WHERE j.)" + c + R"( = $1 AND j.paper_code IS NOT NULL AND j.paper_code > c.paper_code
          ORDER BY j.paper_code LIMIT 1)
  FROM c WHERE c.paper_code IS NOT NULL
)
SELECT paper_code FROM c WHERE paper_code IS NOT NULL)";
  }

  // Takes the query's result by value, so a failed query can be passed straight in and comes out
  // as the error.
  static domain::Result<std::unordered_set<std::string>> CodeSet(domain::Result<db::Rows> rows) {
    if (!rows.ok()) return rows.err;
    std::unordered_set<std::string> out;
    for (int i = 0; i < rows.value.Size(); ++i) out.emplace(rows.value.Get(i, 0));
    return out;
  }

  // If session, row and not late all hold but written is false, the statement's extra condition
  // refused the write. An empty answer gives the default outcome.
  static RowWrite ScanOutcome(const db::Rows& rows) {
    RowWrite w;
    if (rows.Empty()) return w;
    // The statement returns counts, so they are read as numbers first and turned into yes or no
    // below.
    std::int64_t session = 0, row = 0;
    db::Field(rows, 0, rows.Column("session"), session);
    db::Field(rows, 0, rows.Column("late"), w.late);
    db::Field(rows, 0, rows.Column("row"), row);
    db::Field(rows, 0, rows.Column("tipe_soal"), w.tipe_soal);
    db::Field(rows, 0, rows.Column("jawab"), w.jawab);
    db::Field(rows, 0, rows.Column("written"), w.written);
    w.session = session > 0;
    w.row = row > 0;
    return w;
  }

  domain::Result<domain::JawabanPeserta> One(const domain::Context& ctx, const std::string& sql,
                                             const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::JawabanPeserta{};
    return db::Scan<domain::JawabanPeserta>(rows.value, 0);
  }

  domain::Result<std::vector<domain::JawabanPeserta>> List(const domain::Context& ctx, const std::string& sql,
                                                           const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::JawabanPeserta>(rows.value);
  }

  // Expects a SELECT EXISTS statement, which answers with one row holding true or false.
  domain::Result<bool> Exists(const domain::Context& ctx, const std::string& sql, const db::Params& params) {
    auto rows = pool_->Query(ctx, sql, params);
    if (!rows.ok()) return domain::Result<bool>(rows.err);
    return rows.value.Size() > 0 && rows.value.Get(0, 0) == "t";
  }

  std::shared_ptr<db::Pool> pool_;
  bool encrypt_ = false;
  util::FieldCipher cipher_;
};

}  // namespace

// Uses a default-made config, so the defaults decide whether FindSheetPart decrypts. A caller with
// its own encryption settings needs the overload that takes a config.
std::shared_ptr<JawabanPesertaRepository> NewJawabanPesertaRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<jawabanPesertaRepository>(std::move(pool), config::Config{});
}

std::shared_ptr<JawabanPesertaRepository> NewJawabanPesertaRepository(std::shared_ptr<db::Pool> pool,
                                                                      config::Config cfg) {
  return std::make_shared<jawabanPesertaRepository>(std::move(pool), std::move(cfg));
}

}  // namespace repository
