#pragma once
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/matpel.hpp"

namespace service {

class MatpelService {
 public:
  explicit MatpelService(container::Repository repo) : repo_(std::move(repo)) {}
  // `ids`: one id or several joined by commas. Each is deleted in turn; the
  // first id that does not exist stops with ErrDataNotFound, and the ones
  // before it stay deleted.
  domain::Error Delete(const domain::Context& ctx, const std::string& ids);
  // Every subject with its religion, departments and correctors resolved.
  domain::Result<std::vector<dto::MatpelData>> Index(const domain::Context& ctx);
  domain::Result<std::vector<dto::MatpelShort>> Select(const domain::Context& ctx);
  domain::Error Store(const domain::Context& ctx, const dto::MatpelReq& req);
  // Imports the subjects of the workbook's "Sheet1": all of them or none.
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& path);
  // `req.id` names the subject; links missing from the request are removed.
  domain::Error Update(const domain::Context& ctx, const dto::MatpelReq& req);

 private:
  container::Repository repo_;
};

}  // namespace service
