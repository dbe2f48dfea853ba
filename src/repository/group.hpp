#pragma once
// Groups (table "groups"). Single-row reads answer an empty record (empty id)
// when no row matches; list operations given an empty list send nothing.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/group.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class GroupRepository {
 public:
  virtual ~GroupRepository() = default;

  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  virtual domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual domain::Error DeleteByIdsTx(const domain::Context& ctx, db::Tx& tx, const std::vector<std::string>& ids) = 0;
  virtual domain::Error DeleteByParentId(const domain::Context& ctx, const std::string& parent_id) = 0;
  virtual domain::Error DeleteByParentIdTx(const domain::Context& ctx, db::Tx& tx, const std::string& parent_id) = 0;
  // Every group, oldest first.
  virtual domain::Result<std::vector<domain::Group>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<domain::Group> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // No defined order.
  virtual domain::Result<std::vector<domain::Group>> FindByIds(const domain::Context& ctx,
                                                               const std::vector<std::string>& ids) = 0;
  // Exact name; the first row the database gives.
  virtual domain::Result<domain::Group> FindByName(const domain::Context& ctx, const std::string& name) = 0;
  // The sub-groups of a group, no defined order.
  virtual domain::Result<std::vector<domain::Group>> FindByParentId(const domain::Context& ctx,
                                                                    const std::string& parent_id) = 0;
  // All rows or none.
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Group>& list) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::Group>& list) = 0;
  // Every column written back, where id = g.id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Group& g) = 0;
};

std::shared_ptr<GroupRepository> NewGroupRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
