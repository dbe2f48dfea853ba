#pragma once
// One page of a list query and its total, for every paged repository list.
#include <string>
#include <vector>

#include "component/db.hpp"
#include "component/row.hpp"
#include "dto/pagination.hpp"

namespace db {

// `select` is "SELECT ... FROM t", `where` " WHERE ..." (or "") over `params`,
// `order` " ORDER BY ...". `list(sql, params)` reads the rows (deciphering
// where the repository does). The count runs over the same conditions.
template <class T, class ListFn>
domain::Result<dto::Pagination<T>> PageQuery(Pool& pool, const domain::Context& ctx, const std::string& select,
                                             std::string_view table, const std::string& where,
                                             const std::string& order, const Params& params,
                                             const dto::PageWindow& w, dto::ToRule rule, ListFn&& list) {
  Params page_params = params;
  page_params.push_back(ToParam(w.offset));
  page_params.push_back(ToParam(w.limit));
  domain::Result<std::vector<T>> rows =
      list(select + where + order + " OFFSET $" + std::to_string(params.size() + 1) + " LIMIT $" +
               std::to_string(params.size() + 2),
           page_params);
  if (!rows.ok()) return rows.err;
  auto count = pool.Query(ctx, "SELECT COUNT(*) AS total FROM " + Ident(table) + where, params);
  if (!count.ok()) return count.err;
  std::int64_t total = 0;
  if (!count.value.Empty()) FromText(count.value.Get(0, 0), total);
  return w.Page(total, std::move(rows.value), rule);
}

}  // namespace db
