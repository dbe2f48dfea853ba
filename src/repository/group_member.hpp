#pragma once
// Group memberships (table "group_members"). List operations given an empty
// list send nothing and succeed.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/group_member.hpp"
#include "dto/group.hpp"
#include "dto/pagination.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class GroupMemberRepository {
 public:
  virtual ~GroupMemberRepository() = default;

  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  virtual domain::Error DeleteByGroupIdsTx(const domain::Context& ctx, db::Tx& tx,
                                           const std::vector<std::string>& group_ids) = 0;
  virtual domain::Error DeleteByIds(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
  // Every row, no defined order (full backup).
  virtual domain::Result<std::vector<domain::GroupMember>> Find(const domain::Context& ctx) = 0;
  virtual domain::Result<std::vector<domain::GroupMember>> FindByStudentId(const domain::Context& ctx,
                                                                           const std::string& student_id) = 0;
  // An empty record (empty id) when the participant is not in the group.
  virtual domain::Result<domain::GroupMember> FindByStudentIdAndGroupId(const domain::Context& ctx,
                                                                        const std::string& student_id,
                                                                        const std::string& group_id) = 0;
  // The rows of one group, newest first; "to" = offset + rows on the page.
  virtual domain::Result<dto::Pagination<domain::GroupMember>> Paginate(const domain::Context& ctx,
                                                                        const dto::QueryGroupMember& q) = 0;
  // All rows or none.
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::GroupMember>& list) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::GroupMember>& list) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::GroupMember& m) = 0;
};

std::shared_ptr<GroupMemberRepository> NewGroupMemberRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
