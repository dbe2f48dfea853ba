#pragma once
// Bank statistics (table "banksoal_summaries"), one row per bank, and the
// aggregate they are computed from.
#include <memory>
#include <string>
#include <vector>

#include "domain/banksoal_summary.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class BanksoalSummaryRepository {
 public:
  virtual ~BanksoalSummaryRepository() = default;

  // Inserts every column; a second row for the same bank is refused by the
  // table's unique key.
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::BanksoalSummary& s) = 0;
  // Every column written back where "id" = s.id.
  virtual domain::Error UpdateTx(const domain::Context& ctx, db::Tx& tx, const domain::BanksoalSummary& s) = 0;
  // The bank's row; the zero record (empty id) when none.
  virtual domain::Result<domain::BanksoalSummary> FindByBanksoalId(const domain::Context& ctx,
                                                                   const std::string& banksoal_id) = 0;
  virtual domain::Result<domain::BanksoalSummary> FindByBanksoalIdTx(const domain::Context& ctx, db::Tx& tx,
                                                                     const std::string& banksoal_id) = 0;
  // No defined order; an empty list gives an empty answer without a query.
  virtual domain::Result<std::vector<domain::BanksoalSummary>> FindByBanksoalIds(
      const domain::Context& ctx, const std::vector<std::string>& banksoal_ids) = 0;
  // Holds the bank's statistics until the transaction ends, also before the
  // bank has a row: a second generation of the same bank waits here.
  virtual domain::Error LockTx(const domain::Context& ctx, db::Tx& tx, const std::string& banksoal_id) = 0;
  // Every aggregate of the bank in one statement, NULL read as 0: the
  // sessions ("siswa_ujians") and their distinct schedules, the working time
  // of the sessions whose schedule exists ("lama" - "sisa_waktu"), and the
  // results and points of its "hasil_ujians". Gives a record with every
  // number set and no id, bank or time.
  virtual domain::Result<domain::BanksoalSummary> GetSummaryTx(const domain::Context& ctx, db::Tx& tx,
                                                               const std::string& banksoal_id) = 0;
};

std::shared_ptr<BanksoalSummaryRepository> NewBanksoalSummaryRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
