#pragma once
// Question banks (table "banksoals").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/banksoal.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/banksoal_query.hpp"
#include "dto/pagination.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class BanksoalRepository {
 public:
  virtual ~BanksoalRepository() = default;

  virtual domain::Error Save(const domain::Context& ctx, const domain::Banksoal& bank) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::Banksoal& bank) = 0;
  // One multi-row INSERT (split only past the database's parameter limit).
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::Banksoal>& banks) = 0;
  // Every column written back from the record, where "id" = bank.id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Banksoal& bank) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  // Every bank, newest first.
  virtual domain::Result<std::vector<domain::Banksoal>> Find(const domain::Context& ctx) = 0;
  // An empty record (empty id) when none.
  virtual domain::Result<domain::Banksoal> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // The first bank with that code; an empty record when none.
  virtual domain::Result<domain::Banksoal> FindByCode(const domain::Context& ctx, const std::string& code) = 0;
  // Whether the bank is locked, holding a share lock on its row until the
  // transaction ends (a lock taken meanwhile waits); ErrBanksoalNotFound when gone.
  virtual domain::Result<bool> LockedForShareTx(const domain::Context& ctx, db::Tx& tx, const std::string& id) = 0;
  // The counter the database bumps in every transaction that writes what the
  // bank's new papers are built from (db/schema.sql); 0 before the first write.
  virtual domain::Result<std::int64_t> PaperInputsVersion(const domain::Context& ctx, const std::string& id) = 0;
  // Whether the database has those counters and every trigger that bumps them
  // (a database set up by an older schema has not).
  virtual domain::Result<bool> PaperInputsCounted(const domain::Context& ctx) = 0;
  // No defined order; an empty list gives an empty answer without a query.
  virtual domain::Result<std::vector<domain::Banksoal>> FindByIds(const domain::Context& ctx,
                                                                  const std::vector<std::string>& ids) = 0;
  // Filters by author, part of the code (LIKE, case-sensitive) and subject, each
  // only when given; newest first; "to" is the number of rows on the page.
  virtual domain::Result<dto::Pagination<domain::Banksoal>> Paginate(const domain::Context& ctx,
                                                                     const dto::QueryBanksoal& q) = 0;
};

std::shared_ptr<BanksoalRepository> NewBanksoalRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
