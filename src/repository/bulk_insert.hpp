#pragma once
// Multi-row INSERT statements for the repositories' "save all" operations.
// PostgreSQL takes at most 65535 bound parameters per statement, so a long
// list (a full restore, a big bank copy) is split into as few statements as
// that limit allows; each statement stays one multi-row INSERT.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/row.hpp"

namespace repository {

inline constexpr std::size_t kMaxBoundParams = 65535;

template <class T>
std::vector<std::pair<std::string, db::Params>> InsertManyStatements(std::string_view table,
                                                                    const std::vector<T>& rows) {
  std::vector<std::pair<std::string, db::Params>> out;
  if (rows.empty()) return out;
  const std::string head = "INSERT INTO " + db::Ident(table) + " (" + db::ColumnList<T>() + ") VALUES ";
  std::size_t cols = db::Values(rows.front()).size();
  const std::size_t per_stmt = cols ? kMaxBoundParams / cols : rows.size();
  for (std::size_t start = 0; start < rows.size(); start += per_stmt) {
    std::size_t end = std::min(rows.size(), start + per_stmt);
    std::string sql = head;
    db::Params params;
    params.reserve((end - start) * cols);
    for (std::size_t i = start; i < end; ++i) {
      db::Params v = db::Values(rows[i]);
      sql += i == start ? "(" : ",(";
      sql += db::Placeholders(v.size(), params.size());
      sql += ')';
      for (auto& p : v) params.push_back(std::move(p));
    }
    out.emplace_back(std::move(sql), std::move(params));
  }
  return out;
}

}  // namespace repository
