/*
 * Declares the storage interface for users' shortcuts and the function that creates it on a shared
 * connection pool, with db::Pool only forward-declared so that users of the interface need not
 * include the database header.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/shortcut.hpp"

namespace db { class Pool; }

namespace repository {

class ShortcutRepository {
 public:
  virtual ~ShortcutRepository() = default;
  virtual domain::Error DeleteByIdAndUserId(const domain::Context& ctx, const std::string& id, const std::string& user_id) = 0;
  virtual domain::Result<std::vector<domain::Shortcut>> FindByUserId(const domain::Context& ctx, const std::string& user_id) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Shortcut& s) = 0;
};

std::shared_ptr<ShortcutRepository> NewShortcutRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
