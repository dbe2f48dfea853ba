/*
 * Reads and writes administrator accounts in the table "users". The column list, the insert and
 * update statements and the scan of result rows are all derived from domain::User, so the record
 * type decides which columns are used. Single reads go through One and list reads through Many,
 * which share the error handling; writes go straight to the pool, or to the caller's transaction
 * in the Tx variants.
 */
#include "repository/user.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

class userRepository final : public UserRepository {
 public:
  explicit userRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<domain::User>> Find(const domain::Context& ctx) override {
    return Many(ctx, "SELECT " + Cols() + " FROM users ORDER BY \"name\" ASC", {});
  }
  domain::Result<domain::User> FindByEmail(const domain::Context& ctx, const std::string& email) override {
    return One(ctx, "SELECT " + Cols() + " FROM users WHERE email = $1 LIMIT 1", db::P(email));
  }
  domain::Result<std::vector<domain::User>> FindByEmails(const domain::Context& ctx,
                                                         const std::vector<std::string>& emails) override {
    // With nothing to look for, the answer is known and the database is not asked.
    if (emails.empty()) return std::vector<domain::User>{};
    // The result has no set order and leaves out addresses without an account, so callers must
    // match records by e-mail and not by position. An address given twice still yields its row
    // once.
    return Many(ctx, "SELECT " + Cols() + " FROM users WHERE email = ANY($1::text[])", {db::ArrayParam(emails)});
  }
  domain::Result<domain::User> FindById(const domain::Context& ctx, const std::string& id) override {
    return One(ctx, "SELECT " + Cols() + " FROM users WHERE id = $1", db::P(id));
  }
  domain::Result<std::vector<domain::User>> FindByIds(const domain::Context& ctx,
                                                      const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<domain::User>{};
    return Many(ctx, "SELECT " + Cols() + " FROM users WHERE id = ANY($1::text[])", {db::ArrayParam(ids)});
  }
  domain::Error Save(const domain::Context& ctx, const domain::User& u) override {
    auto [sql, params] = db::InsertStatement("users", u);
    return pool_->Exec(ctx, sql, params).err;
  }
  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::User>& users) override {
    return SaveAllRows(*pool_, ctx, "users", users);
  }
  // Works inside the caller's transaction: the rows last only if the caller commits. Together with
  // DeleteAllTx on the same tx it can replace the whole table in one step.
  domain::Error SaveAllTx(const domain::Context&, db::Tx& tx, const std::vector<domain::User>& users) override {
    return SaveAllRowsTx(tx, "users", users);
  }
  domain::Error Update(const domain::Context& ctx, const domain::User& u) override {
    auto [sql, params] = db::UpdateStatement("users", u);
    // Only a failed statement is reported; an id that matches no row gives no error.
    return pool_->Exec(ctx, sql, params).err;
  }
  domain::Error DeleteById(const domain::Context& ctx, const std::string& id) override {
    return pool_->Exec(ctx, "DELETE FROM users WHERE id = $1", db::P(id)).err;
  }
  domain::Error DeleteAllTx(const domain::Context&, db::Tx& tx) override { return tx.Exec("DELETE FROM users").err; }

 private:
  // Naming the columns from the record, instead of using *, keeps the query in step with what Scan
  // fills in.
  static std::string Cols() { return db::ColumnList<domain::User>(); }
  domain::Result<domain::User> One(const domain::Context& ctx, const std::string& sql, const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    // No match is not an error: the caller gets a default record and has to test its id for empty.
    if (rows.value.Empty()) return domain::User{};
    return db::Scan<domain::User>(rows.value, 0);
  }
  domain::Result<std::vector<domain::User>> Many(const domain::Context& ctx, const std::string& sql,
                                                 const db::Params& p) {
    auto rows = pool_->Query(ctx, sql, p);
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::User>(rows.value);
  }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<userRepository>(std::move(pool));
}

}  // namespace repository
