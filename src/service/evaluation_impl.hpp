#pragma once
// The correction service's record, shared by its use-case files.
#include "container/container.hpp"
#include "domain/banksoal.hpp"
#include "domain/matpel.hpp"
#include "helper/openai.hpp"
#include "service/evaluation.hpp"

namespace service {

class evaluationService final : public EvaluationService {
 public:
  evaluationService(const container::Repository& repo, const container::Helper& help, const config::Config& cfg);

  domain::Result<std::vector<dto::BanksoalCorrectionData>> Index(const domain::Context& ctx,
                                                                std::int64_t tipe) override;
  domain::Result<dto::Pagination<dto::EvaluationAnswer>> Answers(const domain::Context& ctx,
                                                                const domain::QueryAnswer& q) override;
  domain::Error Store(const domain::Context& ctx, const dto::EvaluationReq& req) override;
  domain::Result<dto::EvaluationAiRes> AiCheck(const domain::Context& ctx, const std::string& id) override;
  domain::Result<std::vector<dto::EvaluationPaperCrop>> StorePaper(const domain::Context& ctx,
                                                                  const std::string& banksoal_id,
                                                                  const std::string& path) override;
  domain::Error StorePaperCode(const domain::Context& ctx, const std::string& crop_id,
                               const std::string& code) override;

 private:
  // Whether the caller is among the correctors of the subject.
  static bool IsCorrector(const domain::Context& ctx, const domain::Matpel& m);
  // Reads the bank and its subject and applies the corrector rule: an
  // unknown bank or a caller who is not a corrector is ErrPermission.
  domain::Result<domain::Banksoal> CorrectableBank(const domain::Context& ctx, const std::string& banksoal_id);

  container::Repository repo_;
  container::Helper help_;
  config::Config cfg_;
  helper::ChatClient chat_;
};

}  // namespace service

namespace service {
// An essay row's "jawab"; null or unreadable text gives an empty record.
dto::FillEsayStudent ReadEsay(const std::optional<std::string>& jawab);
}  // namespace service
