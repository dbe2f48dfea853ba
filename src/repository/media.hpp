#pragma once
// Media folder and file rows (table "medias").
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/media.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class MediaRepository {
 public:
  virtual ~MediaRepository() = default;

  virtual domain::Error Save(const domain::Context& ctx, const domain::Media& media) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::Media& media) = 0;
  // One multi-row INSERT (split only past the database's parameter limit).
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::Media>& medias) = 0;
  // Removes every row.
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  // The first row with that parent in the database's order; an empty record when none.
  virtual domain::Result<domain::Media> FindByParentId(const domain::Context& ctx, const std::string& parent_id) = 0;
  // Rows whose parent is in the list, no order; an empty list gives an empty answer.
  virtual domain::Result<std::vector<domain::Media>> FindByParentIds(const domain::Context& ctx,
                                                                     const std::vector<std::string>& parent_ids) = 0;
  // Every row, no order.
  virtual domain::Result<std::vector<domain::Media>> Find(const domain::Context& ctx) = 0;
};

std::shared_ptr<MediaRepository> NewMediaRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
