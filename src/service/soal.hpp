#pragma once
// The question editor's operations on the questions of one bank: list,
// create, reopen (reverse), update, delete, next and sequence.
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "dto/pagination.hpp"
#include "dto/soal_editor.hpp"
#include "dto/soal_query.hpp"
#include "dto/soal_service.hpp"

namespace service {

class SoalService {
 public:
  virtual ~SoalService() = default;

  // Writes the form as a new question of req.banksoal_id in one transaction.
  // ErrBanksoalNotFound when the bank does not exist. A type without a
  // mapping (15, or outside 1 to 16) writes nothing and succeeds.
  virtual domain::Error Create(const domain::Context& ctx, const dto::CreateSoalReq& req) = 0;
  // One page of a bank's questions in creation order, with their options and
  // competence items. ErrDataNotFound for a missing bank, ErrBanksoalLocked
  // for a locked one.
  virtual domain::Result<dto::Pagination<dto::SoalData>> Index(const domain::Context& ctx,
                                                               const dto::QuerySoal& q) = 0;
  // Rewrites question req.id from the form in one transaction. The stored
  // bank, creation time and sequence stay. Options are matched to the
  // question's own stored options by id; any other id (another question's
  // option, or one sent twice) is written as a new option. Once the question
  // has participant answers, its old state goes to the change log.
  virtual domain::Error Update(const domain::Context& ctx, const dto::CreateSoalReq& req) = 0;
  // Deletes the questions (not their option rows); unknown ids are ignored.
  virtual domain::Error Destroy(const domain::Context& ctx, const std::vector<std::string>& ids) = 0;
  // The editor form of a stored question, "used" set when participants have
  // answered it.
  virtual domain::Result<dto::CreateSoalReq> Reverse(const domain::Context& ctx, const std::string& id) = 0;
  // The id of the bank's next question in creation order.
  virtual domain::Result<std::string> Next(const domain::Context& ctx, const std::string& id) = 0;
  // Sets one question's sequence number; nothing else changes.
  virtual domain::Error UpdateSequence(const domain::Context& ctx, const dto::SoalSequenceReq& req) = 0;
};

std::shared_ptr<SoalService> NewSoalService(container::Repository repo, container::Helper helper,
                                            config::Config cfg);

}  // namespace service
