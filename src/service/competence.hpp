#pragma once
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/competence.hpp"

namespace service {

// Competence blueprints. Role "EVIL" lists every blueprint, any other role only
// those the caller created; only the creator changes one.
class CompetenceService {
 public:
  explicit CompetenceService(container::Repository repo) : repo_(std::move(repo)) {}
  // Id, code and name only; "item" null.
  domain::Result<std::vector<dto::CompetenceData>> Select(const domain::Context& ctx);
  // Every field with the items in index order.
  domain::Result<std::vector<dto::CompetenceData>> Index(const domain::Context& ctx);
  domain::Result<dto::CompetenceData> Show(const domain::Context& ctx, const std::string& id);
  domain::Error Store(const domain::Context& ctx, const dto::CompetenceReq& req);
  // `req.id` names the blueprint.
  domain::Error Update(const domain::Context& ctx, const dto::CompetenceReq& req);
  domain::Error Delete(const domain::Context& ctx, const std::string& id);
  // A blueprint and its items from the workbook's "Sheet1", in one transaction.
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& path);

 private:
  container::Repository repo_;
};

}  // namespace service
