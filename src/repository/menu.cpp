/*
 * Loads the "menus" table through the shared pool in display order and returns the rows as
 * records, passing on a query error unchanged.
 */
#include "repository/menu.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class menuRepository final : public MenuRepository {
 public:
  explicit menuRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::Menu>> Find(const domain::Context& ctx) override {
    // The quotes are required because ORDER is a reserved word in SQL.
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::Menu>() + " FROM menus ORDER BY \"order\" ASC");
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Menu>(rows.value);
  }

 private:
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<MenuRepository> NewMenuRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<menuRepository>(std::move(pool));
}

}  // namespace repository
