/*
 * Stores, looks up and deletes login token rows in personal_access_tokens. domain::AccessToken
 * drives the insert, the select list and the scan, so all three follow the same record type.
 * Hashes are used as the caller passes them; no hashing happens here. Database errors are returned
 * to the caller.
 */
#include "repository/access_token.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

class accessTokenRepository final : public AccessTokenRepository {
 public:
  explicit accessTokenRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, domain::AccessToken& t) override {
    // Written into the caller's record, and before the statement is built, because InsertStatement
    // takes its values from t.
    t.tokenable_type = "User";
    t.name = "Personal Access Token";
    auto [sql, params] = db::InsertStatement("personal_access_tokens", t);
    return pool_->Exec(ctx, sql, params).err;
  }
  domain::Result<domain::AccessToken> FindByToken(const domain::Context& ctx, const std::string& hash) override {
    auto rows = pool_->Query(ctx, "SELECT " + Cols() + " FROM personal_access_tokens WHERE token = $1 LIMIT 1",
                             db::P(hash));
    if (!rows.ok()) return rows.err;
    // Not finding a row is no error, so callers must check the record itself besides the result.
    if (rows.value.Empty()) return domain::AccessToken{};
    return db::Scan<domain::AccessToken>(rows.value, 0);
  }
  // No ORDER BY, so callers cannot rely on the order of the tokens.
  domain::Result<std::vector<domain::AccessToken>> FindByUserId(const domain::Context& ctx,
                                                                const std::string& user_id) override {
    auto rows = pool_->Query(ctx, "SELECT " + Cols() + " FROM personal_access_tokens WHERE tokenable_id = $1",
                             db::P(user_id));
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::AccessToken>(rows.value);
  }
  domain::Error DeleteByToken(const domain::Context& ctx, const std::string& hash) override {
    // A hash that matches no row still counts as success, since deleting nothing is no SQL error.
    return pool_->Exec(ctx, "DELETE FROM personal_access_tokens WHERE token = $1", db::P(hash)).err;
  }
  domain::Error DeleteByUserId(const domain::Context& ctx, const std::string& user_id) override {
    // Removes every token row of that user at once.
    return pool_->Exec(ctx, "DELETE FROM personal_access_tokens WHERE tokenable_id = $1", db::P(user_id)).err;
  }

 private:
  static std::string Cols() { return db::ColumnList<domain::AccessToken>(); }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<AccessTokenRepository> NewAccessTokenRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<accessTokenRepository>(std::move(pool));
}

}  // namespace repository
