#pragma once
// Administrator login tokens: login, validation of a presented token, logout
// and the per-menu authorization check.
#include <string>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/identity.hpp"
#include "domain/user.hpp"
#include "dto/auth.hpp"

namespace service {

class AuthService {
 public:
  explicit AuthService(container::Repository repo) : repo_(std::move(repo)) {}

  domain::Result<dto::AuthRes> Authenticate(const domain::Context& ctx, const dto::AuthReq& req);
  // The caller behind a token; every field empty when the token is not valid.
  domain::UserData ValidateToken(const domain::Context& ctx, const std::string& token);
  domain::Error RevokeToken(const domain::Context& ctx, const std::string& token);
  // Drops the cached records of these administrators' logins, so that the
  // next request reads the account again (after the users table was replaced).
  void ForgetUsers(const domain::Context& ctx, const std::vector<std::string>& user_ids);
  // No error when the role's cached grants hold the menu code.
  domain::Error AuthorizationCheck(const domain::Context& ctx, const std::string& role, const std::string& menu);

 private:
  domain::Result<std::map<std::string, bool>> Menus(const std::string& role);
  container::Repository repo_;
};

// The general-cache key of a token's user record.
inline std::string UserCacheKey(const std::string& hash) { return "x-user:" + hash; }
// The general-cache key of a role's grants.
inline std::string MenuCacheKey(const std::string& role) { return "x-menu-" + role; }

}  // namespace service
