#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/user.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // Every user ordered by name.
  virtual domain::Result<std::vector<domain::User>> Find(const domain::Context& ctx) = 0;
  // The first user with that e-mail (exact match); an empty record when none.
  virtual domain::Result<domain::User> FindByEmail(const domain::Context& ctx, const std::string& email) = 0;
  virtual domain::Result<std::vector<domain::User>> FindByEmails(const domain::Context& ctx,
                                                                 const std::vector<std::string>& emails) = 0;
  // The user with that id; an empty record when none.
  virtual domain::Result<domain::User> FindById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<domain::User>> FindByIds(const domain::Context& ctx,
                                                              const std::vector<std::string>& ids) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::User& u) = 0;
  // One multi-row insert: all rows or none.
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::User>& users) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::User>& users) = 0;
  // Writes every column of the row with the record's id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::User& u) = 0;
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
