/*
 * Declares the read access to menus as an abstract class, plus a factory that hides the
 * implementation and shares ownership of the pool.
 */
#pragma once
#include <memory>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/menu.hpp"

namespace db { class Pool; }

namespace repository {

class MenuRepository {
 public:
  virtual ~MenuRepository() = default;
  // Every menu ordered by its "order" column.
  virtual domain::Result<std::vector<domain::Menu>> Find(const domain::Context& ctx) = 0;
};

std::shared_ptr<MenuRepository> NewMenuRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
