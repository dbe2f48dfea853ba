#pragma once
// Administrator accounts: lists, create, update, delete and the spreadsheet import.
#include <string>
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/user.hpp"

namespace service {

class UserService {
 public:
  explicit UserService(container::Repository repo) : repo_(std::move(repo)) {}

  domain::Result<std::vector<dto::UserShort>> Select(const domain::Context& ctx);
  domain::Result<std::vector<dto::UserDataView1>> Index(const domain::Context& ctx);
  domain::Error Store(const domain::Context& ctx, const dto::UserReq& req);
  // `req.id` names the user.
  domain::Error Update(const domain::Context& ctx, const dto::UserReq& req);
  // One or more ids joined by ",".
  domain::Error Delete(const domain::Context& ctx, const std::string& ids);
  // Sheet "Sheet1": a header row, then name, e-mail and password per row.
  domain::Error StoreFromExcel(const domain::Context& ctx, const std::string& path);

 private:
  // Drops the cached records of every login of the user, so the next request
  // of each token re-reads the account.
  domain::Error DropLoginCache(const domain::Context& ctx, const std::string& user_id);
  container::Repository repo_;
};

}  // namespace service
