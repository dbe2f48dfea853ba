#pragma once
// Messages of AI assistant conversations (table "prompts"). Rows are only
// inserted, never changed.
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/prompt.hpp"

namespace db {
class Pool;
}

namespace repository {

class PromptRepository {
 public:
  virtual ~PromptRepository() = default;

  virtual domain::Error Save(const domain::Context& ctx, const domain::Prompt& p) = 0;
  // One multi-row INSERT: all rows or none.
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Prompt>& rows) = 0;
  // The session's rows by id ascending.
  virtual domain::Result<std::vector<domain::Prompt>> FindBySessionId(const domain::Context& ctx,
                                                                      const std::string& session_id) = 0;
  // The rows of the session written by the user, in no fixed order.
  virtual domain::Result<std::vector<domain::Prompt>> FindByUserIdAndSessionId(const domain::Context& ctx,
                                                                               const std::string& user_id,
                                                                               const std::string& session_id) = 0;
  // The user's rows at a location by id ascending.
  virtual domain::Result<std::vector<domain::Prompt>> FindByUserId(const domain::Context& ctx,
                                                                   const std::string& user_id,
                                                                   const std::string& location_id) = 0;
};

std::shared_ptr<PromptRepository> NewPromptRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
