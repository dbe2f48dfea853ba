#pragma once
// The participants' ledger: participants selected by group (with its
// sub-groups) and department, each with the results it holds (optionally only
// those of one event); paged as JSON or written as a workbook.
#include <memory>
#include <string>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/ledger_peserta.hpp"
#include "dto/pagination.hpp"
#include "dto/peserta.hpp"

namespace config {
struct Config;
}
namespace container {
struct Repository;
struct Helper;
}  // namespace container

namespace service {

class LedgerPesertaService {
 public:
  virtual ~LedgerPesertaService() = default;
  virtual domain::Result<dto::Pagination<dto::LedgerPesertaData>> Index(const domain::Context& ctx,
                                                                        dto::QueryPeserta q) = 0;
  // Layout "tellomar" is the matrix; any other code the list per result.
  virtual domain::Result<std::string> Excel(const domain::Context& ctx, const std::string& code,
                                            dto::QueryPeserta q) = 0;
};

std::shared_ptr<LedgerPesertaService> NewLedgerPesertaService(const container::Repository& repo,
                                                              const container::Helper& help);

}  // namespace service
