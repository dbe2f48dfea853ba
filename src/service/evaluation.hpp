#pragma once
// The correction desk: the lists of ungraded essays and agree/disagree
// answers, manual correction with its log, the model's opinion on an answer
// and paper answer scans. Every operation is open only to a corrector of the
// bank's subject.
#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/jawaban_peserta.hpp"
#include "dto/evaluation.hpp"
#include "dto/pagination.hpp"

namespace container {
struct Repository;
struct Helper;
}  // namespace container

namespace service {

class EvaluationService {
 public:
  virtual ~EvaluationService() = default;
  // Banks with ungraded answers of type `tipe` in finished exams that the
  // caller may correct.
  virtual domain::Result<std::vector<dto::BanksoalCorrectionData>> Index(const domain::Context& ctx,
                                                                        std::int64_t tipe) = 0;
  virtual domain::Result<dto::Pagination<dto::EvaluationAnswer>> Answers(const domain::Context& ctx,
                                                                        const domain::QueryAnswer& q) = 0;
  // Grades one answer: the answer row, the result and the log row in one
  // transaction, under row locks.
  virtual domain::Error Store(const domain::Context& ctx, const dto::EvaluationReq& req) = 0;
  virtual domain::Result<dto::EvaluationAiRes> AiCheck(const domain::Context& ctx, const std::string& id) = 0;
  virtual domain::Result<std::vector<dto::EvaluationPaperCrop>> StorePaper(const domain::Context& ctx,
                                                                          const std::string& banksoal_id,
                                                                          const std::string& path) = 0;
  virtual domain::Error StorePaperCode(const domain::Context& ctx, const std::string& crop_id,
                                       const std::string& code) = 0;
};

std::shared_ptr<EvaluationService> NewEvaluation(const container::Repository& repo, const container::Helper& help,
                                                 const config::Config& cfg);

}  // namespace service
