#pragma once
// The correction log (table "check_answers").
#include <memory>
#include <string>

#include "domain/check_answer.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db {
class Pool;
class Tx;
}  // namespace db

namespace repository {

class CheckAnswerRepository {
 public:
  virtual ~CheckAnswerRepository() = default;
  virtual domain::Error Save(const domain::Context& ctx, const domain::CheckAnswer& row) = 0;
  virtual domain::Error SaveTx(const domain::Context& ctx, db::Tx& tx, const domain::CheckAnswer& row) = 0;
  virtual domain::Error DeleteByJadwalAndPeserta(const domain::Context& ctx, const std::string& jadwal_id,
                                                 const std::string& peserta_id) = 0;
  virtual domain::Error DeleteByJadwalAndPesertaTx(const domain::Context& ctx, db::Tx& tx,
                                                   const std::string& jadwal_id, const std::string& peserta_id) = 0;
  // The same for many (schedule, participant) pairs in one statement.
  virtual domain::Error DeleteByJadwalAndPesertasTx(
      const domain::Context& ctx, db::Tx& tx, const std::vector<std::pair<std::string, std::string>>& pairs) = 0;
  virtual domain::Error DeleteAll(const domain::Context& ctx) = 0;
  // The same inside the caller's transaction (the purge).
  virtual domain::Error DeleteAllTx(const domain::Context& ctx, db::Tx& tx) = 0;
};

std::shared_ptr<CheckAnswerRepository> NewCheckAnswerRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
