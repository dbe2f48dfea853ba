/*
 * Stores exam tokens and answers which expire last, how often they were used and which have run
 * out. Each call is a single statement on the pool, so nothing ties two calls together in one
 * transaction.
 */
#include "repository/token.hpp"

#include "component/row.hpp"

namespace repository {
namespace {

using domain::Token;

class tokenRepository final : public TokenRepository {
 public:
  explicit tokenRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Result<std::vector<Token>> GetLast10(const domain::Context& ctx) override {
    // PostgreSQL puts NULL first in a descending order; without NULLS LAST, tokens with no expiry
    // would fill the list ahead of the dated ones.
    auto rows = pool_->Query(ctx, Select() + " ORDER BY expired_at DESC NULLS LAST LIMIT 10");
    if (!rows.ok()) return rows.err;
    return db::ScanAll<Token>(rows.value);
  }
  domain::Result<Token> GetToken(const domain::Context& ctx) override {
    // Neither status nor expiry is filtered, so the token returned may be invalidated or past its
    // time; the caller has to look at both.
    auto rows = pool_->Query(ctx, Select() + " ORDER BY expired_at DESC NULLS LAST LIMIT 1");
    if (!rows.ok()) return rows.err;
    if (rows.value.Empty()) return Token{};
    return db::Scan<Token>(rows.value, 0);
  }
  domain::Result<std::vector<domain::TokenSummary0>> GetTotalUse(const domain::Context& ctx,
                                                                 const std::vector<std::string>& tokens) override {
    if (tokens.empty()) return std::vector<domain::TokenSummary0>{};
    // A token no session used has no row here, so the caller must read a missing entry as zero.
    auto rows = pool_->Query(ctx,
                             "SELECT token, COUNT(*) AS total FROM siswa_ujians WHERE token = ANY($1::text[]) "
                             "GROUP BY token",
                             {db::ArrayParam(tokens)});
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::TokenSummary0>(rows.value);
  }
  domain::Error InvalidateToken(const domain::Context& ctx, util::Time at) override {
    // A token expiring exactly at `at`, or one without an expiry, is left alone. Tokens already at
    // status 0 match again and get a new updated_at, which is the current time and not `at`.
    return pool_->Exec(ctx, "UPDATE tokens SET status = 0, updated_at = $1 WHERE expired_at < $2",
                       db::P(util::Now(), at))
        .err;
  }
  domain::Error Save(const domain::Context& ctx, const Token& t) override {
    auto [sql, p] = db::InsertStatement("tokens", t);
    return pool_->Exec(ctx, sql, p).err;
  }
  domain::Error Update(const domain::Context& ctx, const Token& t) override {
    auto [sql, p] = db::UpdateStatement("tokens", t);
    return pool_->Exec(ctx, sql, p).err;
  }

 private:
  static std::string Select() { return "SELECT " + db::ColumnList<Token>() + " FROM tokens"; }
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<TokenRepository> NewTokenRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<tokenRepository>(std::move(pool));
}

}  // namespace repository
