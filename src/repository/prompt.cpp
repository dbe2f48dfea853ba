/*
 * Stores and reads the rows of table "prompts" through a shared connection pool. The three finders
 * differ only in the condition and order they hand to Select, which builds the query, runs it and
 * turns the rows into records. Writes return just the error part of the outcome, and no method
 * here joins a caller's transaction.
 */
#include "repository/prompt.hpp"

#include "component/row.hpp"
#include "repository/save_all.hpp"

namespace repository {
namespace {

class promptRepository final : public PromptRepository {
 public:
  explicit promptRepository(std::shared_ptr<db::Pool> pool) : pool_(std::move(pool)) {}

  domain::Error Save(const domain::Context& ctx, const domain::Prompt& p) override {
    // The statement text and its parameters come from one call on the same record, so they must be
    // sent together.
    auto [sql, params] = db::InsertStatement("prompts", p);
    return pool_->Exec(ctx, sql, params).err;
  }

  domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Prompt>& rows) override {
    return SaveAllRows(*pool_, ctx, "prompts", rows);
  }

  domain::Result<std::vector<domain::Prompt>> FindBySessionId(const domain::Context& ctx,
                                                              const std::string& session_id) override {
    return Select(ctx, "WHERE session_id = $1 ORDER BY id ASC", db::P(session_id));
  }

  domain::Result<std::vector<domain::Prompt>> FindByUserIdAndSessionId(const domain::Context& ctx,
                                                                       const std::string& user_id,
                                                                       const std::string& session_id) override {
    // No ORDER BY here, unlike the other two finders: a caller that needs the conversation in
    // sequence has to sort the rows itself.
    return Select(ctx, "WHERE user_id = $1 AND session_id = $2", db::P(user_id, session_id));
  }

  domain::Result<std::vector<domain::Prompt>> FindByUserId(const domain::Context& ctx, const std::string& user_id,
                                                           const std::string& location_id) override {
    return Select(ctx, "WHERE user_id = $1 AND location_id = $2 ORDER BY id ASC", db::P(user_id, location_id));
  }

 private:
  // `where` is pasted into the SQL text unchanged, so pass only fixed text written in this class.
  // Values travel in `params`, matched by position: for FindByUserId, $1 is user_id and $2 is
  // location_id, and swapping them in db::P would compile but search the wrong columns.
  domain::Result<std::vector<domain::Prompt>> Select(const domain::Context& ctx, const std::string& where,
                                                     const db::Params& params) {
    auto rows = pool_->Query(ctx, "SELECT " + db::ColumnList<domain::Prompt>() + " FROM prompts " + where, params);
    // The error has to be returned before rows.value is scanned.
    if (!rows.ok()) return rows.err;
    return db::ScanAll<domain::Prompt>(rows.value);
  }

  std::shared_ptr<db::Pool> pool_;
};

}  // namespace

std::shared_ptr<PromptRepository> NewPromptRepository(std::shared_ptr<db::Pool> pool) {
  return std::make_shared<promptRepository>(std::move(pool));
}

}  // namespace repository
