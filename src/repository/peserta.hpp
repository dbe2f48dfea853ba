#pragma once
// Participants (table "pesertas"): the one place that reads and writes them.
// Single-row reads answer an empty record (empty id) and no error when no
// row matches. List operations given an empty list do nothing and succeed
// (reads answer an empty list) without sending a statement.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/peserta.hpp"
#include "dto/pagination.hpp"
#include "dto/peserta.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class PesertaRepository {
 public:
  virtual ~PesertaRepository() = default;

  // Inside the caller's transaction, after EndLoginsTx locked the rows.
  virtual domain::Error DeleteTx(const domain::Context& ctx, db::Tx& tx, const std::vector<std::string>& ids) = 0;
  // Every row, inside the caller's transaction (full restore).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
  // The participant search: filters Id, GroupId, JurusanId, AgamaId, NoUjian
  // and RoomId, each when given; each participant once, exam number ascending.
  // With every filter empty: the whole table (full backup).
  virtual domain::Result<std::vector<domain::Peserta>> Find(const domain::Context& ctx,
                                                            const dto::QueryPeserta& q) = 0;
  // The participant whose stored login-token hash equals `hash`.
  virtual domain::Result<domain::Peserta> FindByApiToken(const domain::Context& ctx, const std::string& hash) = 0;
  virtual domain::Result<domain::Peserta> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // No defined order.
  virtual domain::Result<std::vector<domain::Peserta>> FindByIds(const domain::Context& ctx,
                                                                 const std::vector<std::string>& ids) = 0;
  virtual domain::Result<domain::Peserta> FindByNoUjian(const domain::Context& ctx, const std::string& no_ujian) = 0;
  // Both compared exactly; a wrong password finds nobody.
  virtual domain::Result<domain::Peserta> FindByNoUjianAndPassword(const domain::Context& ctx,
                                                                   const std::string& no_ujian,
                                                                   const std::string& password) = 0;
  // No defined order; each participant once.
  virtual domain::Result<std::vector<domain::Peserta>> FindByNoUjians(const domain::Context& ctx,
                                                                      const std::vector<std::string>& numbers) = 0;
  // The participant page: filters NoUjian, FilterLogin, JurusanId, GroupId,
  // Status (when 0 or more) and RoomId; each participant once, exam number
  // ascending; "to" = offset + rows on the page.
  virtual domain::Result<dto::Pagination<domain::Peserta>> Paginate(const domain::Context& ctx,
                                                                     const dto::QueryPeserta& q) = 0;
  virtual domain::Error Save(const domain::Context& ctx, const domain::Peserta& p) = 0;
  // All rows or none: one multi-row INSERT (several, in one transaction, only
  // past the database's parameter limit).
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::Peserta>& list) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::Peserta>& list) = 0;
  // Clears the login of whoever holds this token hash (a login that could
  // not cache its own token takes it back).
  virtual domain::Error SetNullApiToken(const domain::Context& ctx, const std::string& hash) = 0;
  // The end of the listed participants' logins, inside the caller's
  // transaction: each row is locked (in id order, so that two such calls never
  // wait on each other in a circle) and its token hash cleared. Gives the
  // hashes the rows held under the lock; the caller drops their cached logins
  // after the commit.
  virtual domain::Result<std::vector<std::string>> EndLoginsTx(const domain::Context& ctx, db::Tx& tx,
                                                               const std::vector<std::string>& ids) = 0;
  // Login, inside the caller's transaction: sets the participant's token hash
  // under a row lock, only while the participant is active (status 1), still
  // has the password the login verified and, with `only_if_logged_out`, holds
  // no login. Answers what the locked row held, so that a block or a new
  // password committed after the login read the participant still refuses
  // it, and the entry of the login it replaced can be dropped. A changed
  // password reads as no such participant (found false).
  struct ApiTokenSwap {
    bool found = false;
    bool active = false;
    bool swapped = false;
    std::optional<std::string> previous;      // the hash replaced, or the live one when refused
    std::optional<std::string> block_reason;  // as stored
  };
  virtual domain::Result<ApiTokenSwap> SwapApiTokenTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                                      const std::string& password, const std::string& hash,
                                                      bool only_if_logged_out) = 0;
  // The administrators' block: each listed participant not yet blocked gets
  // status 0, the reason and the time, and is logged out, under row locks in
  // one transaction. Gives the token hashes they held at that moment, whose
  // cached logins the caller drops after the commit.
  virtual domain::Result<std::vector<std::optional<std::string>>> Block(const domain::Context& ctx,
                                                                        const std::vector<std::string>& ids,
                                                                        const std::string& reason) = 0;
  // The automatic block, inside the caller's transaction: logged out,
  // status 0, the reason and the time of the block. Gives the token hash the
  // participant held (found false when there is no such participant).
  struct BlockOutcome {
    bool found = false;
    std::optional<std::string> api_token;
  };
  virtual domain::Result<BlockOutcome> BlockTx(const domain::Context& ctx, db::Tx& tx, const std::string& id,
                                               const std::string& reason) = 0;
  // The administrators' edit, inside the caller's transaction: the columns
  // the form sets (sesi, no_ujian, agama_id, jurusan_id, nama, password,
  // status, block_reason, blocked_at, ava), where id = p.id. The login token
  // is never written back from a record read earlier.
  virtual domain::Error UpdateTx(const domain::Context& ctx, db::Tx& tx, const domain::Peserta& p) = 0;
  // New passwords, passwords[i] for ids[i], inside the caller's transaction.
  virtual domain::Error SetPasswordsTx(const domain::Context& ctx, db::Tx& tx, const std::vector<std::string>& ids,
                                       const std::vector<std::string>& passwords) = 0;
  // Status 1 without a block reason or time for each listed participant not
  // active yet. Gives the token hashes they held (normally none).
  virtual domain::Result<std::vector<std::string>> Activate(const domain::Context& ctx,
                                                            const std::vector<std::string>& ids) = 0;
  // The photo alone. Gives the token hash the participant holds ("" when
  // none or no such participant).
  virtual domain::Result<std::string> SetAva(const domain::Context& ctx, const std::string& id,
                                             const std::string& ava) = 0;

  // Older name of FindByApiToken, kept for existing callers.
  domain::Result<domain::Peserta> FindByToken(const domain::Context& ctx, const std::string& hash) {
    return FindByApiToken(ctx, hash);
  }
};

// True when `err` is the database refusing a second participant with the
// same exam number.
bool IsDuplicateNoUjian(const domain::Error& err);

std::shared_ptr<PesertaRepository> NewPesertaRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
