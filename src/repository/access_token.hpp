#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/access_token.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db { class Pool; }

namespace repository {

// Login tokens, kept only as the SHA-256 hex of the token.
class AccessTokenRepository {
 public:
  virtual ~AccessTokenRepository() = default;
  // Sets the type "User" and the name "Personal Access Token", inserts one row.
  virtual domain::Error Save(const domain::Context& ctx, domain::AccessToken& t) = 0;
  // The first row with that hash; an empty record when none.
  virtual domain::Result<domain::AccessToken> FindByToken(const domain::Context& ctx, const std::string& hash) = 0;
  virtual domain::Result<std::vector<domain::AccessToken>> FindByUserId(const domain::Context& ctx,
                                                                        const std::string& user_id) = 0;
  virtual domain::Error DeleteByToken(const domain::Context& ctx, const std::string& hash) = 0;
  virtual domain::Error DeleteByUserId(const domain::Context& ctx, const std::string& user_id) = 0;
};

std::shared_ptr<AccessTokenRepository> NewAccessTokenRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
