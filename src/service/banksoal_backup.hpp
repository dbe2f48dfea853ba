#pragma once
// Backup of one question bank to an archive, and its restore as a new bank.
#include <memory>
#include <string>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

class BanksoalBackupService {
 public:
  virtual ~BanksoalBackupService() = default;
  // The download URL of the archive.
  virtual domain::Result<std::string> Backup(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error Restore(const domain::Context& ctx, const std::string& path) = 0;
};

std::shared_ptr<BanksoalBackupService> NewBanksoalBackupService(const container::Repository& repo,
                                                                const container::Helper& help,
                                                                const config::Config& cfg);

}  // namespace service
