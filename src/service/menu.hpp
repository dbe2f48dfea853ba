/*
 * Declares the menu listing, a service that holds only its repository container and so keeps
 * nothing between calls to Index.
 */
#pragma once
#include <vector>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/role_menu.hpp"

namespace service {

class MenuService {
 public:
  explicit MenuService(container::Repository repo) : repo_(std::move(repo)) {}
  // Every menu in its display order.
  domain::Result<std::vector<dto::MenuData>> Index(const domain::Context& ctx);

 private:
  container::Repository repo_;
};

}  // namespace service
