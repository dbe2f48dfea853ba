#pragma once
// Two-level groups: the pick list, the tree, create (a top group with its
// sub-groups, or one sub-group), rename and delete with sub-groups and members.
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/group.hpp"

namespace service {

class GroupService {
 public:
  explicit GroupService(container::Repository repo) : repo_(std::move(repo)) {}

  // The group, its sub-groups when it is a top group, and their members, in one transaction.
  domain::Error Delete(const domain::Context& ctx, const std::string& id);
  // Top groups in created order, each with its sub-groups as "child".
  domain::Result<std::vector<dto::GroupDataView1>> Index(const domain::Context& ctx);
  // Every group, top and sub alike, in created order.
  domain::Result<std::vector<dto::GroupData>> Select(const domain::Context& ctx);
  domain::Error Store(const domain::Context& ctx, const dto::GroupReq& req);
  // Renames the group `req.Id`; its parent never changes.
  domain::Error Update(const domain::Context& ctx, const dto::GroupReq& req);

 private:
  container::Repository repo_;
};

}  // namespace service
