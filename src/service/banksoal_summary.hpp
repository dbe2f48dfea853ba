#pragma once
// Bank statistics: the list of banks with their statistics, one bank with its
// question rows, the generation of a bank's row and the item-analysis
// workbook.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/banksoal_query.hpp"
#include "dto/banksoal_summary.hpp"
#include "dto/pagination.hpp"

namespace service {

class BanksoalSummaryService {
 public:
  virtual ~BanksoalSummaryService() = default;

  // A page of banks (every author's unless one is asked), newest first, each
  // with its statistics row; "soals" is null.
  virtual domain::Result<dto::Pagination<dto::BanksoalSummaryData>> Index(const domain::Context& ctx,
                                                                         const dto::QueryBanksoal& q) = 0;
  // One bank with its row and every stored question row, oldest first; an
  // unknown bank gives empty texts, zeros and no question rows.
  virtual domain::Result<dto::BanksoalSummaryData> Show(const domain::Context& ctx, const std::string& id) = 0;
  // Computes the bank's row and inserts it, or rewrites the existing one under
  // its id. Generations of one bank run one at a time; an unknown bank gives
  // ErrDataNotFound and stores nothing.
  virtual domain::Error Generate(const domain::Context& ctx, const std::string& id) = 0;
  // Writes the item-analysis workbook and gives its download URL.
  // ErrDataNotFound when the bank does not exist, has no subject or was never
  // generated.
  virtual domain::Result<std::string> Excel(const domain::Context& ctx, const std::string& id) = 0;
};

std::shared_ptr<BanksoalSummaryService> NewBanksoalSummary(container::Repository repo, container::Helper helper,
                                                           config::Config cfg);

}  // namespace service
