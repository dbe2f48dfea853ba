#pragma once
// One list of a restored document inserted inside the restore's transaction,
// so that a list the database refuses is named down to its record and field.
#include <string>
#include <string_view>
#include <vector>

#include "component/db.hpp"
#include "domain/context.hpp"
#include "helper/backup_record.hpp"

namespace service {

namespace restore_detail {
// The columns a database refusal names ("Key (a, b)=(...)", `column "x"`);
// none when it names none.
std::vector<std::string> RefusedColumns(const std::string& db_error);
// `restore refused: <record>, field "NoUjian": <database text>`.
domain::Error Refused(const std::string& record, const std::vector<std::string>& fields, const domain::Error& db);
}  // namespace restore_detail

// Runs `insert(rows)` under a savepoint. When the table refuses the list, the
// first record it refuses is found by halving the list under that savepoint
// (a few statements, none of which stays), and the failure names the list,
// that record and the field the database names, then gives the database's
// own text. The transaction stays usable; a caller that stops rolls it back.
template <class T, class Insert>
domain::Error InsertRestoredList(const domain::Context& ctx, db::Tx& tx, std::string_view list,
                                 const std::vector<T>& rows, Insert insert) {
  constexpr std::string_view kPoint = "restore_list";
  if (auto err = tx.Savepoint(kPoint)) return err;
  domain::Error err = insert(rows);
  if (!err) return tx.ReleaseSavepoint(kPoint);
  if (tx.RollbackToSavepoint(kPoint) || ctx.Expired()) return err;
  // The first `ok` records go in together; the first `bad` do not.
  std::size_t ok = 0, bad = rows.size();
  while (bad - ok > 1) {
    const std::size_t mid = ok + (bad - ok) / 2;
    domain::Error e = insert(std::vector<T>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(mid)));
    if (tx.RollbackToSavepoint(kPoint) || ctx.Expired()) return err;
    if (e) {
      bad = mid;
      err = e;
    } else {
      ok = mid;
    }
  }
  const T& rec = rows[bad - 1];
  std::vector<std::string> fields;
  for (const auto& column : restore_detail::RefusedColumns(err.Text()))
    fields.push_back(helper::backup_detail::Key<T>(column));
  return restore_detail::Refused(
      helper::backup_detail::RecordLabel(list, bad - 1, helper::BackupRecordJson(rec)), fields, err);
}

}  // namespace service
