/*
 * Pairs a role code with its menus as plain strings, while MenuData gives a menu's code and title.
 */
#pragma once
#include <string>
#include <vector>

#include <boost/describe.hpp>

namespace dto {

struct MenuData {
  std::string code;
  std::string title;
};
BOOST_DESCRIBE_STRUCT(MenuData, (), (code, title))

struct RoleMenuData {
  std::string code;  // the role code
  std::vector<std::string> menus;
};
BOOST_DESCRIBE_STRUCT(RoleMenuData, (), (code, menus))

}  // namespace dto
