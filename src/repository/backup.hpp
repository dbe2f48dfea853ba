/*
 * Sets the contract for storing backup records, with failures carried in the return value. The
 * pool is only declared by name, so users of the interface need no database include.
 */
#pragma once
#include <memory>
#include <vector>

#include "domain/backup.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db {
class Pool;
}

namespace repository {

class BackupRepository {
 public:
  virtual ~BackupRepository() = default;
  // The 25 newest rows.
  virtual domain::Result<std::vector<domain::Backup>> Find(const domain::Context& ctx) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Backup& b) = 0;
};

std::shared_ptr<BackupRepository> NewBackupRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
