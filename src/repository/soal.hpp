#pragma once
// Questions (table "soals"): the one way the system reads and writes them.
// With DB_SECURE_ENCRYPT on, "pertanyaan" is enciphered on every write and
// deciphered on every read; a text that does not decipher (a row written with
// the switch off) is returned as stored.
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/soal.hpp"
#include "dto/pagination.hpp"
#include "dto/soal_query.hpp"
#include "util/time.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class SoalRepository {
 public:
  virtual ~SoalRepository() = default;

  // First row with that id by "created_at"; an empty record when none.
  virtual domain::Result<domain::Soal> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // "created_at" ascending; an empty list gives an empty answer without a query.
  virtual domain::Result<std::vector<domain::Soal>> FindByIds(const domain::Context& ctx,
                                                              const std::vector<std::string>& ids) = 0;
  // sequence_type 0: by "tipe_soal" then "created_at"; 1: by "sequence";
  // anything else: the database's order.
  virtual domain::Result<std::vector<domain::Soal>> FindByBanksoalId(const domain::Context& ctx,
                                                                     const std::string& banksoal_id,
                                                                     std::int64_t sequence_type) = 0;
  // "tipe_soal" then "created_at".
  virtual domain::Result<std::vector<domain::Soal>> FindByBanksoalIds(const domain::Context& ctx,
                                                                      const std::vector<std::string>& banksoal_ids) = 0;
  // The bank's first question created strictly after `t`; empty when none.
  virtual domain::Result<domain::Soal> FindNextCreatedAt(const domain::Context& ctx, const std::string& banksoal_id,
                                                         util::Time t) = 0;
  // One bank's questions (of one type when tipe_soal > 0) by "created_at";
  // "to" is the number of rows on the page.
  virtual domain::Result<dto::Pagination<domain::Soal>> Paginate(const domain::Context& ctx,
                                                                 const dto::QuerySoal& q) = 0;
  // Question count per bank and type of the listed banks; no row for a bank
  // without questions.
  virtual domain::Result<std::vector<dto::SoalInputted>> Inputted(const domain::Context& ctx,
                                                                  const std::vector<std::string>& banksoal_ids) = 0;

  virtual domain::Error Save(const domain::Context& ctx, const domain::Soal& soal) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::Soal& soal) = 0;
  // One multi-row INSERT (split only past the database's parameter limit).
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx, const std::vector<domain::Soal>& soals) = 0;
  // Every column written back from the record, where "id" = soal.id.
  virtual domain::Error Update(const domain::Context& ctx, const domain::Soal& soal) = 0;
  virtual domain::Error UpdateTx(const domain::Context& ctx, db::Tx& tx, const domain::Soal& soal) = 0;
  // Question rows only; option rows are left to the caller.
  virtual domain::Error DeleteById(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<SoalRepository> NewSoalRepository(std::shared_ptr<db::Pool> pool, config::Config cfg);

}  // namespace repository
