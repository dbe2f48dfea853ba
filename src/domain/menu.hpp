#pragma once
// A menu code with its title (table "menus"). The table's "order" column is
// used only to sort and is not part of the record.
#include <string>

#include <boost/describe.hpp>

namespace domain {

struct Menu {
  std::string code;  // five characters, e.g. "0007A"
  std::string title;
};

BOOST_DESCRIBE_STRUCT(Menu, (), (code, title))

}  // namespace domain
