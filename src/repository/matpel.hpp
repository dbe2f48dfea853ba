#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/matpel.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

// School subjects. Empty department and corrector lists are written as NULL.
class MatpelRepository {
 public:
  virtual ~MatpelRepository() = default;
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  // Every row ordered by name.
  virtual domain::Result<std::vector<domain::Matpel>> Find(const domain::Context& ctx) = 0;
  // An empty record when none.
  virtual domain::Result<domain::Matpel> FindById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::Matpel>> FindByIds(const domain::Context& ctx,
                                                                const std::vector<std::string>& ids) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Matpel& m) = 0;
  // One multi-row insert: all rows or none.
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Matpel>& list) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::Matpel>& list) = 0;
  // Writes every column of the row with the record's id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Matpel& m) = 0;
};

std::shared_ptr<MatpelRepository> NewMatpelRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
