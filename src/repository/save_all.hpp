#pragma once
// "Save all" of a list: one multi-row INSERT, and when the list needs several
// statements (past the parameter limit) they run in one transaction, so the
// list still lands whole or not at all. `suffix` and `values_of` are those of
// InsertManyStatements.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/db.hpp"
#include "repository/bulk_insert.hpp"

namespace repository {

template <class T>
domain::Error SaveAllRows(db::Pool& pool, const domain::Context& ctx, std::string_view table,
                          const std::vector<T>& rows, std::string_view suffix = {},
                          ValuesOf<T> values_of = &db::Values<T>) {
  auto stmts = InsertManyStatements(table, rows, suffix, values_of);
  if (stmts.empty()) return {};
  if (stmts.size() == 1) return pool.Exec(ctx, stmts[0].first, stmts[0].second).err;
  auto tx = pool.Begin(ctx);
  if (!tx.ok()) return tx.err;
  for (auto& [sql, params] : stmts) {
    auto r = tx.value.Exec(sql, params);
    if (!r.ok()) return r.err;
  }
  return tx.value.Commit();
}

// Runs the statements in the caller's transaction, up to the first failure.
inline domain::Error ExecAllTx(db::Tx& tx, const std::vector<std::pair<std::string, db::Params>>& stmts) {
  for (const auto& [sql, params] : stmts) {
    auto r = tx.Exec(sql, params);
    if (!r.ok()) return r.err;
  }
  return {};
}

// The same inside the caller's transaction.
template <class T>
domain::Error SaveAllRowsTx(db::Tx& tx, std::string_view table, const std::vector<T>& rows,
                            std::string_view suffix = {}, ValuesOf<T> values_of = &db::Values<T>) {
  return ExecAllTx(tx, InsertManyStatements(table, rows, suffix, values_of));
}

// The same for a list saved on a hot path with the same length again and
// again (a pupil's new paper): the statement for that many rows is prepared
// once per connection, as parsing and planning it cost about as much as the
// insert. Longer lists, and lengths past what is kept, run as above.
template <class T>
domain::Error SaveAllRowsPreparedTx(db::Tx& tx, std::string_view table, const std::vector<T>& rows) {
  constexpr std::size_t kPreparedRowsMax = 200;
  auto stmts = InsertManyStatements(table, rows);
  const db::Prepared* stmt =
      stmts.size() == 1 && rows.size() <= kPreparedRowsMax ? db::Prepared::Interned(stmts[0].first) : nullptr;
  if (stmt) return tx.Query(*stmt, stmts[0].second).err;
  return ExecAllTx(tx, stmts);
}

}  // namespace repository
