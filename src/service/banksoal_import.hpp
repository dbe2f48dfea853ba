#pragma once
// Filling an existing bank from a document: an uploaded Word file, zipped web
// page or image archive, or a Google Docs document.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

class BanksoalImportService {
 public:
  virtual ~BanksoalImportService() = default;
  // `path` is the saved upload; its name picks the reader. Questions, options
  // and media rows go in one transaction; on any failure no row and no
  // stored picture of the import remains.
  virtual domain::Error Upload(const domain::Context& ctx, const std::string& id, const std::string& path) = 0;
  virtual domain::Error GoogleInsert(const domain::Context& ctx, const std::string& id, const std::string& doc_id) = 0;
};

std::shared_ptr<BanksoalImportService> NewBanksoalImportService(container::Repository repo, container::Helper helper,
                                                                config::Config cfg);

}  // namespace service
