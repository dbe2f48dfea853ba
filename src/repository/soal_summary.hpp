#pragma once
// Question statistics (table "soal_summaries"): one row per question and
// generation, only ever inserted.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/soal_summary.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class SoalSummaryRepository {
 public:
  virtual ~SoalSummaryRepository() = default;

  // One statement over the bank's answer rows ("jawaban_pesertas"), one
  // record per question that has any, by question id, NULL read as 0. Each
  // record holds "soal_id", the counts and the points; no id, bank or time.
  virtual domain::Result<std::vector<domain::SoalSummary>> GetSummary01Tx(const domain::Context& ctx, db::Tx& tx,
                                                                          const std::string& banksoal_id) = 0;
  // One multi-row insert (split only past the database's parameter limit).
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::SoalSummary>& rows) = 0;
  // Every row of the bank, oldest first ("created_at", then "id").
  virtual domain::Result<std::vector<domain::SoalSummary>> FindByBanksoalId(const domain::Context& ctx,
                                                                            const std::string& banksoal_id) = 0;
  // Holds the bank's question statistics until the transaction ends: a
  // second generation of the same bank waits here.
  virtual domain::Error LockTx(const domain::Context& ctx, db::Tx& tx, const std::string& banksoal_id) = 0;
};

std::shared_ptr<SoalSummaryRepository> NewSoalSummaryRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
