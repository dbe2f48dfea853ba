#pragma once
// Exam results (table "hasil_ujians"), one per exam session. A record whose
// point columns hold a value that is not a finite number is refused before it
// reaches the database.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/hasil_ujian.hpp"
#include "dto/hasil_ujian.hpp"
#include "dto/pagination.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class HasilUjianRepository {
 public:
  virtual ~HasilUjianRepository() = default;

  // Inserts every column. A second result for the same session is refused by
  // the table's unique index (see IsDuplicateResult).
  virtual domain::Error Save(const domain::Context& ctx, const domain::HasilUjian& h) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::HasilUjian& h) = 0;
  // Inserts many in as few statements as the parameter limit allows; one
  // record that is not finite refuses them all.
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::HasilUjian>& rows) = 0;
  // Every column written back where "id" = h.id; no row, no change.
  virtual domain::Error Update(const domain::Context& ctx, const domain::HasilUjian& h) = 0;
  virtual domain::Error UpdateTx(const domain::Context& ctx, db::Tx& tx, const domain::HasilUjian& h) = 0;
  // The session's result; an empty record (empty id) when none.
  virtual domain::Result<domain::HasilUjian> FindByUjianId(const domain::Context& ctx,
                                                           const std::string& ujian_id) = 0;
  // The same read inside a transaction (sees the transaction's own writes).
  virtual domain::Result<domain::HasilUjian> FindByUjianIdTx(const domain::Context& ctx, db::Tx& tx,
                                                             const std::string& ujian_id) = 0;
  virtual domain::Result<domain::HasilUjian> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // No defined order.
  virtual domain::Result<std::vector<domain::HasilUjian>> FindByJadwalId(const domain::Context& ctx,
                                                                         const std::string& jadwal_id) = 0;
  // No defined order; an empty list gives an empty answer without a query.
  virtual domain::Result<std::vector<domain::HasilUjian>> FindByPesertaIds(const domain::Context& ctx,
                                                                           const std::vector<std::string>& ids) = 0;
  // The filtered list (schedule, participants' groups and departments), each
  // result once, newest first; "total" counts each result once too; "to" is
  // the number of rows on the page.
  virtual domain::Result<dto::Pagination<domain::HasilUjian>> Paginate(const domain::Context& ctx,
                                                                       const dto::QueryHasilUjian& q) = 0;
  virtual domain::Result<std::vector<domain::HasilUjian>> Find(const domain::Context& ctx,
                                                               const dto::QueryHasilUjian& q) = 0;
  virtual domain::Error DeleteByUjianId(const domain::Context& ctx, const std::string& ujian_id) = 0;
  virtual domain::Error DeleteByUjianIdTx(const domain::Context& ctx, db::Tx& tx, const std::string& ujian_id) = 0;
  // The results of many sessions, read and deleted inside a transaction.
  virtual domain::Result<std::vector<domain::HasilUjian>> FindByUjianIdsTx(
      const domain::Context& ctx, db::Tx& tx, const std::vector<std::string>& ujian_ids) = 0;
  virtual domain::Error DeleteByUjianIdsTx(const domain::Context& ctx, db::Tx& tx,
                                           const std::vector<std::string>& ujian_ids) = 0;
  // The result of a session read and locked until the transaction ends.
  virtual domain::Result<domain::HasilUjian> FindByUjianIdForUpdateTx(const domain::Context& ctx, db::Tx& tx,
                                                                      const std::string& ujian_id) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<HasilUjianRepository> NewHasilUjianRepository(std::shared_ptr<db::Pool> pool);

// Whether a failed insert was refused because the session already has a result.
bool IsDuplicateResult(const domain::Error& err);

}  // namespace repository
