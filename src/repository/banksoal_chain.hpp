#pragma once
// Where a bank's questions came from (table "banksoal_chains").
#include <memory>
#include <string>

#include "domain/banksoal_chain.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class BanksoalChainRepository {
 public:
  virtual ~BanksoalChainRepository() = default;

  // The bank's first row, with `chains` filled when "chain" is not NULL; an
  // empty record (empty id) when none.
  virtual domain::Result<domain::BanksoalChain> FindByBanksoalId(const domain::Context& ctx,
                                                                 const std::string& banksoal_id) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::BanksoalChain& chain) = 0;
  // Rewrites the "chain" text of the row with that id.
  virtual domain::Error UpdateChainTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                      const std::string& chain) = 0;
};

std::shared_ptr<BanksoalChainRepository> NewBanksoalChainRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
