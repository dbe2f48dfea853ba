// The model's opinion on one ungraded answer.
#include "domain/errors.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/soal.hpp"
#include "service/evaluation_impl.hpp"
#include "util/log.hpp"

namespace service {
namespace {

constexpr const char* kGraderInstruction =
    "anda adalah pengoreksi jawaban yang handal, yang dapat menentukan nilai dari jawaban siswa dalam skala 0 "
    "sampai 1 boleh nilai fraksional, beri response dengan format json penjelasan, nilai_akhir. cukup kirim "
    "jsonnya saja tanpa code format";

// How long the opinion's write-back may take, apart from the route's
// deadline: a slow model must not cost the corrector the stored opinion.
constexpr auto kWriteBackDeadline = std::chrono::seconds(15);

}  // namespace

domain::Result<dto::EvaluationAiRes> evaluationService::AiCheck(const domain::Context& ctx, const std::string& id) {
  if (!cfg_.OpenAI.Active) return dto::EvaluationAiRes{};
  auto answer = repo_.JawabanPesertaRepository->FindById(ctx, id);
  if (!answer.ok()) return util::Logged(ctx, "[ID:1725384373]", answer.err);
  if (answer.value.id.empty()) return util::Logged(ctx, "[ID:1725384699]", domain::ErrDataNotFound);
  if (answer.value.checked) return util::Logged(ctx, "[ID:1725384379]", domain::ErrAnswerAlreadyCorrect);
  if (auto bank = CorrectableBank(ctx, answer.value.banksoal_id); !bank.ok()) return bank.err;
  auto soal = repo_.SoalRepository->FindById(ctx, answer.value.soal_id);
  if (!soal.ok()) return util::Logged(ctx, "[ID:1725384511]", soal.err);
  if (soal.value.id.empty()) return util::Logged(ctx, "[ID:1725384692]", domain::ErrDataNotFound);

  util::Json request = util::Json::object();
  request["model"] = cfg_.OpenAI.Model;
  request["messages"] = util::Json::array(
      {helper::TextMessage("system", kGraderInstruction),
       helper::TextMessage("user", "Soal: " + soal.value.pertanyaan + " \n Jawaban siswa: " +
                                       answer.value.jawab.value_or(""))});
  // The call does not watch the request's deadline; the client bounds it.
  auto reply = chat_.Complete(request);
  if (!reply.ok()) {
    return util::Logged(ctx, "[ID:1725384622]", reply.err.Text(), domain::ErrAiServiceError);
  }
  dto::EvaluationAiRes out;
  out.id = answer.value.id;
  auto content = helper::FirstChoiceContent(reply.value);
  if (!content) return out;
  // Prose or JSON inside a code fence reads as an empty opinion and 0.
  auto j = util::ParseSortedJson(*content);
  if (j.is_object()) {
    if (j.contains("penjelasan") && j["penjelasan"].is_string()) out.ai_opinion = j["penjelasan"].get<std::string>();
    if (j.contains("nilai_akhir") && j["nilai_akhir"].is_number()) out.point = j["nilai_akhir"].get<double>();
  }
  // Only the opinion is written, so a correction or a scan stored while the
  // model was thinking stays; a failed write is not the caller's concern.
  domain::Context write = ctx;
  write.deadline.reset();
  if (auto err = repo_.JawabanPesertaRepository->UpdateAiOpinion(write.WithTimeout(kWriteBackDeadline), out.id,
                                                                 out.ai_opinion))
    util::Error(ctx, "[ID:1725384640]", err.Text());
  return out;
}

}  // namespace service
