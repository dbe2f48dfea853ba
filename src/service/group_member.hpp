#pragma once
// Members of groups: the page of one group, adding by exam numbers (all or
// nothing), removing rows, and the two workbook imports (into one group, or
// each row into the sub-group named on it).
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/group.hpp"
#include "dto/pagination.hpp"

namespace service {

class GroupMemberService {
 public:
  explicit GroupMemberService(container::Repository repo) : repo_(std::move(repo)) {}

  domain::Error Delete(const domain::Context& ctx, const std::vector<std::string>& ids);
  domain::Result<dto::Pagination<dto::GroupMemberData>> Index(const domain::Context& ctx,
                                                              const dto::QueryGroupMember& q);
  domain::Error Store(const domain::Context& ctx, const dto::CreateGroupMemberReq& req);
  // Column B holds exam numbers; every row goes into the group `group_id`.
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& group_id, const std::string& path);
  // Column B holds exam numbers, column C the name of a sub-group.
  domain::Error StoreFromPrnExcel(const domain::Context& ctx, const std::string& path);

 private:
  container::Repository repo_;
};

}  // namespace service
