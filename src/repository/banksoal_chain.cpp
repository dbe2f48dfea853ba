/*
 * Keeps a comma-separated text for a bank in "banksoal_chains" and opens it into a list when it is
 * read. Reading goes through the pool, while both writes run in the caller's transaction and last
 * only if that commits.
 */
#include "repository/banksoal_chain.hpp"

#include "component/db.hpp"
#include "component/row.hpp"

namespace repository {
namespace {

constexpr std::string_view kBanksoalChainTable = "banksoal_chains";

// Cuts at each comma and keeps empty pieces: "a,,b" gives "a", "" and "b". Text without a comma
// gives one piece, so the result has at least one element even for empty text.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

class banksoalChainRepository final : public BanksoalChainRepository {
 public:
  explicit banksoalChainRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<domain::BanksoalChain> FindByBanksoalId(const domain::Context& ctx,
                                                         const std::string& banksoal_id) override {
    // Two concurrent pastes may each have written a row: the oldest (smallest ULID) wins.
    auto rows = pool_->Query(ctx,
                             "SELECT " + db::ColumnList<domain::BanksoalChain>() + " FROM " + db::Ident(kBanksoalChainTable) +
                                 " WHERE banksoal_id = $1 ORDER BY id LIMIT 1",
                             db::P(banksoal_id));
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return domain::BanksoalChain{};
    auto chain = db::Scan<domain::BanksoalChain>(rows.value, 0);
    // A NULL column skips the split and leaves the list as the scan made it.
    if (chain.chain) chain.chains = Split(*chain.chain);
    return chain;
  }

  domain::Error SaveTx(const domain::Context&, db::Tx& tx, const domain::BanksoalChain& chain) override {
    auto [sql, params] = db::InsertStatement(kBanksoalChainTable, chain);
    return tx.Exec(sql, params).err;
  }

  // Stores the text as given, so the caller joins the entries with commas, the form Split takes
  // apart; an entry that contains a comma would come back as two.
  domain::Error UpdateChainTx(const domain::Context&, db::Tx& tx, const std::string& id,
                              const std::string& chain) override {
    return tx.Exec("UPDATE " + db::Ident(kBanksoalChainTable) + " SET \"chain\" = $1 WHERE id = $2", db::P(chain, id)).err;
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<BanksoalChainRepository> NewBanksoalChainRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<banksoalChainRepository>(std::move(pool));
}

}  // namespace repository
