#pragma once
// Participants' answers: what the question bank asks of them.
#include <memory>
#include <string>

#include "domain/context.hpp"
#include "domain/error.hpp"

namespace db { class Pool; }

namespace repository {

class JawabanPesertaRepository {
 public:
  virtual ~JawabanPesertaRepository() = default;
  // Whether any participant's paper holds a question of the bank.
  virtual domain::Result<bool> ExistsByBanksoalId(const domain::Context& ctx, const std::string& banksoal_id) = 0;
  // Whether any participant's paper holds this question of the bank.
  virtual domain::Result<bool> ExistsByBanksoalIdSoalId(const domain::Context& ctx, const std::string& banksoal_id,
                                                        const std::string& soal_id) = 0;
};

std::shared_ptr<JawabanPesertaRepository> NewJawabanPesertaRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
