#pragma once
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/competence_item.hpp"

namespace service {

// The lines of a blueprint. Any holder of the menu code may change the items
// of any blueprint.
class CompetenceItemService {
 public:
  explicit CompetenceItemService(container::Repository repo) : repo_(std::move(repo)) {}
  // Appends after the blueprint's highest index (0 for the first item).
  domain::Error Store(const domain::Context& ctx, const dto::CompetenceItemReq& req);
  // `req.id` names the item; its blueprint and index stay.
  domain::Error Update(const domain::Context& ctx, const dto::CompetenceItemReq& req);
  domain::Error Delete(const domain::Context& ctx, const std::string& id);
  // Swaps the indexes of two items: both change or neither.
  domain::Error SwitchIndex(const domain::Context& ctx, const std::string& src, const std::string& dst);

 private:
  container::Repository repo_;
};

}  // namespace service
