#pragma once
// The group rule shared by the participant lists, the cards of an event, the
// pupils' exams and the ledger: a filter's group list is widened with the
// sub-groups of its FIRST group only; later ids are never widened.
#include <string>
#include <string_view>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace service {

// Appends the distinct sub-group ids of group_ids[0] (in the order read) to
// `group_ids`; nothing happens for an empty list. A failed read is logged
// under `loc_id` and returned.
domain::Error groupFiltering(const domain::Context& ctx, const container::Repository& repo,
                             std::vector<std::string>& group_ids, std::string_view loc_id);

}  // namespace service
