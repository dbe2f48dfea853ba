#pragma once
// Exam tokens (table "tokens").
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/token.hpp"
#include "util/time.hpp"

namespace db { class Pool; }

namespace repository {

class TokenRepository {
 public:
  virtual ~TokenRepository() = default;
  // The ten tokens with the latest expiry, latest first.
  virtual domain::Result<std::vector<domain::Token>> GetLast10(const domain::Context& ctx) = 0;
  // The token with the latest expiry; an empty record when there is none.
  virtual domain::Result<domain::Token> GetToken(const domain::Context& ctx) = 0;
  // Per token text, the number of exam sessions enrolled with it.
  virtual domain::Result<std::vector<domain::TokenSummary0>> GetTotalUse(const domain::Context& ctx,
                                                                         const std::vector<std::string>& tokens) = 0;
  // Marks every token that expired before `at` (status 0).
  virtual domain::Error InvalidateToken(const domain::Context& ctx, util::Time at) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Token& t) = 0;
  virtual domain::Error Update(const domain::Context& ctx, const domain::Token& t) = 0;
};

std::shared_ptr<TokenRepository> NewTokenRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
