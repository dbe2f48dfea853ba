#pragma once
// Participants' answer sheets (table "jawaban_pesertas"): one row per question
// of a participant's paper for one schedule. The one way the system reads and
// writes them.
//
// Single-row reads answer an empty record (empty id) and no error when no row
// matches. `Update`/`UpdateTx` write every column back; the participant's own
// writes go through the guarded statements below, which change only their own
// columns and only while the participant's session runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/jawaban_peserta.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/soal.hpp"
#include "dto/pagination.hpp"
#include "util/time.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

// What a guarded write of a participant's row found, and whether it wrote.
// The checks run in the same statement as the write, so the answer is one
// database round trip whatever the outcome.
struct RowWrite {
  bool session = false;        // the participant has a running session of today
  bool late = false;           // that session is past its end plus the grace
  bool row = false;            // the row is the participant's, in that session's schedule
  std::int64_t tipe_soal = 0;  // the row's question type; 0 when the question is gone
  std::optional<std::string> jawab;  // the row's answer before the write (read only by `FindWritable`)
  bool written = false;
};

// One part of a sheet with its questions and their option rows, as the
// answer sheet shows it.
struct SheetPart {
  std::vector<domain::JawabanPeserta> rows;  // sheet order
  std::vector<domain::Soal> soals;           // the rows' questions that still exist
  std::vector<domain::JawabanSoal> options;  // their option rows, ascending created_at
};

// One exam session's answer sheet: its participant, schedule and bank.
struct SheetKey {
  std::string peserta_id, jadwal_id, banksoal_id;
};

// An answer row's grading as scoring leaves it.
struct RowGrade {
  std::string id;
  std::string peserta_id;
  double point = 0;
  bool iscorrect = false;
  bool checked = false;
};

class JawabanPesertaRepository {
 public:
  virtual ~JawabanPesertaRepository() = default;

  virtual domain::Result<domain::JawabanPeserta> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // One multi-row INSERT of every column (split only past the parameter limit,
  // then all statements in one transaction).
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::JawabanPeserta>& rows) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::JawabanPeserta>& rows) = 0;
  // Sheet order (created_at ascending) in every list below.
  virtual domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalId(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& jadwal_id) = 0;
  virtual domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalIdAndPart(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& jadwal_id, std::int64_t part) = 0;
  virtual domain::Result<domain::JawabanPeserta> FindByIdAndPesertaId(const domain::Context& ctx, const std::string& id,
                                                                      const std::string& peserta_id) = 0;
  // The oldest row of the bank carrying that paper code.
  virtual domain::Result<domain::JawabanPeserta> FindByBanksoalAndPaperCode(const domain::Context& ctx,
                                                                            const std::string& banksoal_id,
                                                                            const std::string& paper_code) = 0;
  virtual domain::Result<std::vector<domain::JawabanPeserta>> FindByJadwalIdAndPesertaIds(
      const domain::Context& ctx, const std::string& jadwal_id, const std::vector<std::string>& peserta_ids) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::JawabanPeserta& row) = 0;
  virtual domain::Error UpdateTx(const domain::Context& ctx, db::Tx& tx, const domain::JawabanPeserta& row) = 0;
  virtual domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalIdAndBanksoalId(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& jadwal_id,
      const std::string& banksoal_id) = 0;
  // The same read inside a transaction (the finisher reads the sheet after
  // locking the session, so that every answer written before is scored).
  virtual domain::Result<std::vector<domain::JawabanPeserta>> FindByPesertaIdAndJadwalIdAndBanksoalIdTx(
      const domain::Context& ctx, db::Tx& tx, const std::string& peserta_id, const std::string& jadwal_id,
      const std::string& banksoal_id) = 0;
  // ---- many sheets at once (regeneration) ----
  // The questions on these sheets, each once.
  virtual domain::Result<std::vector<std::string>> SoalIdsOfSheets(const domain::Context& ctx,
                                                                   const std::vector<SheetKey>& sheets) = 0;
  // Every row of these sheets, sheet after sheet, each sheet in sheet order
  // (created_at, ties by id).
  virtual domain::Result<std::vector<domain::JawabanPeserta>> FindBySheetsTx(const domain::Context& ctx, db::Tx& tx,
                                                                            const std::vector<SheetKey>& sheets) = 0;
  // Writes point, iscorrect and checked of every listed row in one
  // statement; a row left checked also gets updated_at = `graded_at`, the
  // others keep theirs.
  virtual domain::Error GradeAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<RowGrade>& rows,
                                   util::Time graded_at) = 0;
  // Banks with ungraded answers of finished sessions, for the listed types.
  virtual domain::Result<std::vector<domain::BanksoalCorrection>> SelectBanksoalIdNotChecked(
      const domain::Context& ctx, const std::vector<std::int64_t>& types) = 0;
  // One bank's ungraded answers of finished sessions of one type, question by
  // question (oldest first), within a question in sheet order.
  virtual domain::Result<dto::Pagination<domain::JawabanPeserta>> SelectNotChecked(const domain::Context& ctx,
                                                                                   const domain::QueryAnswer& q) = 0;
  virtual domain::Error DeleteByBanksoalAndPesertaAndJadwal(const domain::Context& ctx, const std::string& banksoal_id,
                                                            const std::string& peserta_id,
                                                            const std::string& jadwal_id) = 0;
  virtual domain::Error DeleteByBanksoalAndPesertaAndJadwalTx(db::Tx& tx, const std::string& banksoal_id,
                                                              const std::string& peserta_id,
                                                              const std::string& jadwal_id) = 0;
  // Schedule first, then bank: point 0, checked and iscorrect false.
  virtual domain::Error ResetChecked(const domain::Context& ctx, const std::string& jadwal_id,
                                     const std::string& banksoal_id, const std::string& peserta_id) = 0;
  virtual domain::Error ResetCheckedTx(const domain::Context& ctx, db::Tx& tx, const std::string& jadwal_id,
                                       const std::string& banksoal_id, const std::string& peserta_id) = 0;
  // The row read and locked until the transaction ends; empty when none.
  virtual domain::Result<domain::JawabanPeserta> FindByIdForUpdateTx(const domain::Context& ctx, db::Tx& tx,
                                                                     const std::string& id) = 0;
  // The oldest row of the bank with that paper code, locked until the
  // transaction ends, and whether rows of another participant carry it too.
  struct PaperCodeMatch {
    domain::JawabanPeserta row;  // empty when none
    bool ambiguous = false;
  };
  virtual domain::Result<PaperCodeMatch> FindByBanksoalAndPaperCodeForUpdateTx(const domain::Context& ctx,
                                                                               db::Tx& tx,
                                                                               const std::string& banksoal_id,
                                                                               const std::string& paper_code) = 0;
  // Writes only ai_opinion (and updated_at) of one row.
  virtual domain::Error UpdateAiOpinion(const domain::Context& ctx, const std::string& id,
                                        const std::string& ai_opinion) = 0;
  // Writes only jawab (and updated_at) of one row.
  virtual domain::Error UpdateJawabTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                      const std::string& jawab) = 0;
  // Whether any participant's paper holds a question of the bank.
  virtual domain::Result<bool> ExistsByBanksoalId(const domain::Context& ctx, const std::string& banksoal_id) = 0;
  // Whether any participant's paper holds this question of the bank.
  virtual domain::Result<bool> ExistsByBanksoalIdSoalId(const domain::Context& ctx, const std::string& banksoal_id,
                                                        const std::string& soal_id) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;

  // The rows of one part with their questions and options, in one statement
  // (question and option texts deciphered as their repositories do).
  virtual domain::Result<SheetPart> FindSheetPart(const domain::Context& ctx, const std::string& peserta_id,
                                                  const std::string& jadwal_id, std::int64_t part) = 0;

  // ---- building a paper once ----
  // Whether the participant has any row of the schedule (any part).
  virtual domain::Result<bool> ExistsByPesertaIdAndJadwalIdTx(const domain::Context& ctx, db::Tx& tx,
                                                              const std::string& peserta_id,
                                                              const std::string& jadwal_id) = 0;
  // Serialises builds of one participant's paper of one schedule until the
  // transaction ends, across server processes.
  virtual domain::Error LockPaperTx(const domain::Context& ctx, db::Tx& tx, const std::string& peserta_id,
                                    const std::string& jadwal_id) = 0;
  // Serialises the drawing of paper codes of one bank and of one schedule
  // until the transaction ends, across server processes: the bank's lock
  // first, then the schedule's. Taken after LockPaperTx, never before.
  virtual domain::Error LockPaperCodesTx(const domain::Context& ctx, db::Tx& tx, const std::string& banksoal_id,
                                         const std::string& jadwal_id) = 0;
  // Every paper code held in the schedule.
  virtual domain::Result<std::unordered_set<std::string>> PaperCodesByJadwalIdTx(const domain::Context& ctx,
                                                                                 db::Tx& tx,
                                                                                 const std::string& jadwal_id) = 0;
  // Every paper code held by rows of the bank, in any schedule.
  virtual domain::Result<std::unordered_set<std::string>> PaperCodesByBanksoalIdTx(const domain::Context& ctx,
                                                                                   db::Tx& tx,
                                                                                   const std::string& banksoal_id) = 0;
  // Which of `codes` the bank (in any schedule) or the schedule (on any
  // bank) holds already.
  virtual domain::Result<std::unordered_set<std::string>> PaperCodesHeldTx(const domain::Context& ctx, db::Tx& tx,
                                                                           const std::string& banksoal_id,
                                                                           const std::string& jadwal_id,
                                                                           const std::vector<std::string>& codes) = 0;

  // ---- the participant's own writes ----
  // Each checks, in the same statement, that the participant has a running
  // session of today (the latest one), that the row is theirs and of that
  // session's schedule, and that the session's time (plus `grace_seconds`)
  // has not run out; only then it writes, and only its own columns.
  //
  // jawab = the answer, answered = false only for "0" to a type-1 question,
  // updated_at = now. A row whose question type is in `refused_types` is not
  // written.
  virtual domain::Result<RowWrite> StoreAnswer(const domain::Context& ctx, const std::string& id,
                                               const std::string& peserta_id, const std::string& jawab,
                                               const std::vector<std::int64_t>& refused_types,
                                               std::int64_t grace_seconds) = 0;
  // ragu_ragu only.
  virtual domain::Result<RowWrite> StoreDoubt(const domain::Context& ctx, const std::string& id,
                                              const std::string& peserta_id, bool ragu,
                                              std::int64_t grace_seconds) = 0;
  // The checks alone, with the row's current answer; writes nothing.
  virtual domain::Result<RowWrite> FindWritable(const domain::Context& ctx, const std::string& id,
                                                const std::string& peserta_id, std::int64_t grace_seconds) = 0;
  // jawab of an essay row, only while it still holds `expected` (a
  // compare-and-set, so concurrent uploads and submits are not lost).
  virtual domain::Result<RowWrite> StoreEssayJawab(const domain::Context& ctx, const std::string& id,
                                                   const std::string& peserta_id,
                                                   const std::optional<std::string>& expected,
                                                   const std::string& jawab, std::int64_t grace_seconds) = 0;
};

std::shared_ptr<JawabanPesertaRepository> NewJawabanPesertaRepository(std::shared_ptr<db::Pool> pool);
// With the configuration's field cipher for the questions and options that
// FindSheetPart reads.
std::shared_ptr<JawabanPesertaRepository> NewJawabanPesertaRepository(std::shared_ptr<db::Pool> pool,
                                                                      config::Config cfg);

}  // namespace repository
