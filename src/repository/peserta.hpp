#pragma once
// Participants (table "pesertas"). Only the look-up the participant guard
// needs lives here for now; the participant subsystem adds the rest.
#include <memory>
#include <string>

#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/peserta.hpp"

namespace db { class Pool; }

namespace repository {

class PesertaRepository {
 public:
  virtual ~PesertaRepository() = default;
  // The participant whose stored login-token hash ("api_token") equals the
  // hash; an empty record when none.
  virtual domain::Result<domain::Peserta> FindByToken(const domain::Context& ctx, const std::string& hash) = 0;
};

std::shared_ptr<PesertaRepository> NewPesertaRepository(std::shared_ptr<db::Pool> pool);

}  // namespace repository
