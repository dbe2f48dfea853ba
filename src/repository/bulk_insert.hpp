#pragma once
// Multi-row INSERT statements for the repositories' "save all" operations.
// PostgreSQL takes at most 65535 bound parameters per statement, so a long
// list (a full restore, a big bank copy, a school's import) is split into as
// few statements as that limit allows; each statement stays one multi-row
// INSERT. Run them through save_all.hpp, which keeps the list whole.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/row.hpp"

namespace repository {

inline constexpr std::size_t kMaxBoundParams = 65535;

// A row's parameters in column order: the record's own fields, unless a
// repository maps some of them differently.
template <class T>
using ValuesOf = db::Params (*)(const T&);

// `suffix` ends every statement (" ON CONFLICT (...) DO NOTHING").
template <class T>
std::vector<std::pair<std::string, db::Params>> InsertManyStatements(std::string_view table,
                                                                    const std::vector<T>& rows,
                                                                    std::string_view suffix = {},
                                                                    ValuesOf<T> values_of = &db::Values<T>) {
  std::vector<std::pair<std::string, db::Params>> out;
  if (rows.empty()) return out;
  const std::string head = "INSERT INTO " + db::Ident(table) + " (" + db::ColumnList<T>() + ") VALUES ";
  std::size_t cols = values_of(rows.front()).size();
  const std::size_t per_stmt = cols ? kMaxBoundParams / cols : rows.size();
  for (std::size_t start = 0; start < rows.size(); start += per_stmt) {
    std::size_t end = std::min(rows.size(), start + per_stmt);
    std::string sql = head;
    db::Params params;
    params.reserve((end - start) * cols);
    for (std::size_t i = start; i < end; ++i) {
      db::Params v = values_of(rows[i]);
      sql += i == start ? "(" : ",(";
      sql += db::Placeholders(v.size(), params.size());
      sql += ')';
      for (auto& p : v) params.push_back(std::move(p));
    }
    sql += suffix;
    out.emplace_back(std::move(sql), std::move(params));
  }
  return out;
}

}  // namespace repository
