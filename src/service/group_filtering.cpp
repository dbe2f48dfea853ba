/*
 * Widens a caller's group list in place by one repository read of the first group's children.
 */
#include "service/group_filtering.hpp"

#include <unordered_set>

#include "repository/group.hpp"
#include "util/log.hpp"

namespace service {

domain::Error groupFiltering(const domain::Context& ctx, const container::Repository& repo,
                             std::vector<std::string>& group_ids, std::string_view loc_id) {
  if (group_ids.empty()) return {};
  auto subs = repo.GroupRepository->FindByParentId(ctx, group_ids.front());
  if (!subs.ok()) return util::Logged(ctx, loc_id, subs.err);
  // The set knows just the appended ids: [A, A1] with sub-groups A1 and A2 becomes [A, A1, A1,
  // A2].
  std::unordered_set<std::string> seen;
  for (const auto& g : subs.value)
    if (seen.insert(g.id).second) group_ids.push_back(g.id);
  return {};
}

}  // namespace service
