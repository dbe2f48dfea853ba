#pragma once
// Answer options of questions (table "jawaban_soals"): the one way the system
// reads and writes them. With DB_SECURE_ENCRYPT on, a present "text_jawaban"
// is enciphered on every write and deciphered on every read; NULL stays NULL
// and a text that does not decipher is returned as stored.
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/jawaban_soal.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class JawabanSoalRepository {
 public:
  virtual ~JawabanSoalRepository() = default;

  // An empty record when none.
  virtual domain::Result<domain::JawabanSoal> FindById(const domain::Context& ctx, const std::string& id) = 0;
  // The options of all listed questions by "created_at"; an empty list gives
  // an empty answer without a query.
  virtual domain::Result<std::vector<domain::JawabanSoal>> FindBySoalIds(const domain::Context& ctx,
                                                                         const std::vector<std::string>& soal_ids) = 0;

  virtual domain::Error Save(const domain::Context& ctx, const domain::JawabanSoal& jawaban) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::JawabanSoal& jawaban) = 0;
  // One multi-row INSERT (split only past the database's parameter limit;
  // then all of them in one transaction).
  virtual domain::Error SaveAll(const domain::Context& ctx, const std::vector<domain::JawabanSoal>& jawabans) = 0;
  virtual domain::Error SaveAllTx(const domain::Context& ctx, db::Tx& tx,
                                  const std::vector<domain::JawabanSoal>& jawabans) = 0;
  // Every column written back from the record, where "id" = jawaban.id.
  virtual domain::Error UpdateTx(const domain::Context& ctx, db::Tx& tx, const domain::JawabanSoal& jawaban) = 0;
  // Removes the question's options whose id is not in keep_ids (all of them
  // when keep_ids is empty).
  virtual domain::Error DeleteNotInTx(const domain::Context& ctx, db::Tx& tx, const std::string& soal_id,
                                      const std::vector<std::string>& keep_ids) = 0;
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<JawabanSoalRepository> NewJawabanSoalRepository(std::shared_ptr<db::Pool> pool, config::Config cfg);

}  // namespace repository
