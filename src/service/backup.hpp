#pragma once
// Full backup and restore of the master data, the list of full backups and
// the purge of exam data.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include <boost/describe.hpp>

namespace service {

// One row of the backup list.
struct BackupData {
  std::int64_t id = 0;
  std::string filename;  // download URL
  std::string version;
  std::string detail;  // JSON text of the row counts
  std::string generated_date;
  std::string bak_type;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(BackupData, (), (id, filename, version, detail, generated_date, bak_type, status))

// The text every backup names its build by.
inline constexpr const char* kBackupVersion = "quorvane-1.0";

class BackupService {
 public:
  virtual ~BackupService() = default;
  virtual domain::Result<std::vector<BackupData>> Index(const domain::Context& ctx) = 0;
  virtual domain::Error Backup(const domain::Context& ctx) = 0;
  virtual domain::Error Restore(const domain::Context& ctx, const std::string& path) = 0;
  virtual domain::Error DeleteTransaction(const domain::Context& ctx) = 0;
};

// `reload` refreshes what the server caches from the restored tables
// (grants, settings, logged-in administrators); it gets the ids of the
// administrators before the restore.
using CacheReload = std::function<void(const domain::Context&, const std::vector<std::string>& old_user_ids)>;

std::shared_ptr<BackupService> NewBackupService(const container::Repository& repo, const container::Helper& help,
                                                const config::Config& cfg, CacheReload reload);

}  // namespace service
