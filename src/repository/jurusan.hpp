#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/jurusan.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class JurusanRepository {
 public:
  virtual ~JurusanRepository() = default;
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  // Every row ordered by name.
  virtual domain::Result<std::vector<domain::Jurusan>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<std::vector<domain::Jurusan>> FindByCodes(const domain::Context& ctx,
                                                                   const std::vector<std::string>& codes) = 0;
  // An empty record when none.
  virtual domain::Result<domain::Jurusan> FindById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::Jurusan>> FindByIds(const domain::Context& ctx,
                                                                 const std::vector<std::string>& ids) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Jurusan& j) = 0;
  // One multi-row insert inside the caller's transaction.
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::Jurusan>& list) = 0;
  // Writes every column of the row with the record's id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Jurusan& j) = 0;
};

std::shared_ptr<JurusanRepository> NewJurusanRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
