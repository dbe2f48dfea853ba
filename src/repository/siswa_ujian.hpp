#pragma once
// Exam sessions (table "siswa_ujians") and the active-session query.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/siswa_ujian.hpp"
#include "dto/pagination.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class SiswaUjianRepository {
 public:
  virtual ~SiswaUjianRepository() = default;
  virtual domain::Error Save(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  // Inserts unless the participant already has a session of that schedule;
  // false when one was there (the table keeps one per participant and
  // schedule, also against other server processes).
  virtual domain::Result<bool> SaveIfAbsent(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  virtual domain::Error UpdateTx(db::Tx& tx, const domain::SiswaUjian& s) = 0;
  virtual domain::Result<domain::SiswaUjian> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // The session read inside the transaction with its row locked until the
  // transaction ends, so that writers of one session (finishing, across
  // server processes too) go one after the other. An empty record when none.
  virtual domain::Result<domain::SiswaUjian> FindByIdForUpdateTx(db::Tx& tx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::SiswaUjian>> FindByIds(const domain::Context& ctx,
                                                                    const std::vector<std::string>& ids) = 0;
  // The sessions read and locked as FindByIdForUpdateTx does, taken in id
  // order so that two such lockers of overlapping lists cannot deadlock.
  virtual domain::Result<std::vector<domain::SiswaUjian>> FindByIdsForUpdateTx(db::Tx& tx,
                                                                              const std::vector<std::string>& ids) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteByIdTx(db::Tx& tx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::SiswaUjian>> FindByPesertaId(const domain::Context& ctx,
                                                                          const std::string& peserta_id) = 0;
  virtual domain::Result<std::vector<domain::SiswaUjian>> FindByJadwalId(const domain::Context& ctx,
                                                                         const std::string& jadwal_id) = 0;
  virtual domain::Result<domain::SiswaUjian> FindByPesertaIdAndBanksoalId(const domain::Context& ctx,
                                                                          const std::string& peserta_id,
                                                                          const std::string& banksoal_id) = 0;
  virtual domain::Result<domain::SiswaUjian> FindByPesertaIdAndJadwalId(const domain::Context& ctx,
                                                                        const std::string& peserta_id,
                                                                        const std::string& jadwal_id) = 0;
  virtual domain::Result<domain::SiswaUjian> FindByPesertaIdAndBanksoalIdAndJadwalId(
      const domain::Context& ctx, const std::string& peserta_id, const std::string& banksoal_id,
      const std::string& jadwal_id) = 0;
  virtual domain::Result<std::vector<domain::SiswaUjian>> FindByPesertaIdAndJadwalIds(
      const domain::Context& ctx, const std::string& peserta_id, const std::vector<std::string>& jadwal_ids) = 0;
  // The participant's running session: status 1 in an active schedule,
  // created today or started before midnight and still timed into today.
  // With several, the earliest started (ties by id), so that every caller
  // gets the same one. An empty record when none.
  virtual domain::Result<domain::SiswaUjian> FindActiveLatestByPesertaId(const domain::Context& ctx,
                                                                         const std::string& peserta_id) = 0;
  virtual domain::Result<dto::Pagination<domain::SiswaUjian>> Paginate(const domain::Context& ctx,
                                                                       const domain::QuerySiswaUjian& q) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  // Start: status 1 with its remaining time, start texts and updated_at,
  // only while the session is still enrolled; false when it no longer is.
  // Starts an enrolled session while its schedule is active; false when either is not so.
  virtual domain::Result<bool> UpdateStart(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  // Parts: last_part, transition_state and transition_start only, and only
  // while the session runs, so that a finish in between is never undone.
  virtual domain::Result<bool> UpdatePart(const domain::Context& ctx, const domain::SiswaUjian& s) = 0;
  // The answer sheet's clock: the remaining time and updated_at only, and
  // only while the session runs (a finished session stays finished). False
  // when the session no longer runs.
  virtual domain::Result<bool> UpdateSisaWaktu(const domain::Context& ctx, const std::string& id,
                                               std::int64_t sisa_waktu) = 0;
};

std::shared_ptr<SiswaUjianRepository> NewSiswaUjianRepository(std::shared_ptr<db::Pool> pool);

// The FROM, WHERE, ORDER BY and LIMIT that pick a participant's running
// session (aliases su and j): the earliest started of its running sessions of
// a running schedule, created today or with its time running into today. A
// session started before midnight stays active while its time runs into today:
// the timing base plus the schedule's duration. The text is read only when it
// has the stored form, so one odd row cannot fail the query. `peserta` and
// `day_start` are the placeholders of the participant and the start of the
// local day ("$1", "$2").
std::string RunningSessionFrom(std::string_view peserta, std::string_view day_start);

// A SQL expression: the session's timing base (su.mulai_ujian_shadow) as a
// timestamptz, read in the session's zone, with the fraction a resumed exam
// keeps; NULL when the text is not in the stored form.
std::string ShadowStart();

}  // namespace repository
