// Manual correction of one answer and its log row.
#include <cmath>

#include "collection/beta.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "domain/tipe_soal.hpp"
#include "repository/check_answer.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "service/evaluation_impl.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {
namespace {

// The weight of the question: its competence item's point, or the type's
// share of the bank spread over the type's questions.
domain::Result<double> CorrectionWeight(const domain::Context& ctx, const container::Repository& repo,
                              const domain::Banksoal& bank, const domain::Soal& soal) {
  const std::string competence = bank.competence_id.value_or("");
  const std::string item_id = soal.competence_item_id.value_or("");
  // The item's point applies only when both the bank and the question name a competence; otherwise
  // the percentage share is used. Null and empty ids count alike.
  if (!competence.empty() && !item_id.empty()) {
    auto item = repo.CompetenceRepository->FindItemById(ctx, item_id);
    if (!item.ok()) return util::Logged(ctx, "[ID:201221-5-577023]", item.err);
    if (item.value.id.empty()) return util::Logged(ctx, "[ID:201221-6-577023]", domain::ErrValidation);
    return static_cast<double>(item.value.point);
  }
  const auto persen = collection::beta::ReadPersen(bank.persen);
  // With an essay share of 30 and 4 essays, each weighs 7.5. Without the casts an integer division
  // could drop the fraction, and the test for 0 keeps the division defined.
  if (soal.tipe_soal == domain::kEsay && bank.code02_max != 0)
    return static_cast<double>(persen.esay) / static_cast<double>(bank.code02_max);
  if (soal.tipe_soal == domain::kSetujuTidak && bank.code09_max != 0)
    return static_cast<double>(persen.setuju_tidak) / static_cast<double>(bank.code09_max);
  // Reached by other question types and by a type whose count is 0: the correction then adds no
  // points.
  return 0.0;
}

// Adds the corrected points to the result; full marks make the answer right.
void ApplyCorrection(domain::HasilUjian& r, domain::JawabanPeserta& row, std::int64_t tipe, double point, double weight) {
  // Changes both records in memory only; Store writes them. The manual sum must grow before the
  // percentage is worked out: with 50 automatic points, 10 manual ones and a maximum of 80 it
  // becomes 75.
  r.check_point_manual += point;
  // The exact comparison of doubles works because `point` is the fraction times this same weight,
  // and 1 times a number is that number. A fraction of 0.99 does not count as full.
  const bool full = point == weight;
  if (tipe == domain::kEsay) {
    r.code02_point += point;
    if (full) ++r.code02_correct;
  } else if (tipe == domain::kSetujuTidak) {
    r.code09_point += point;
    if (full) ++r.code09_correct;
  }
  if (full && (tipe == domain::kEsay || tipe == domain::kSetujuTidak)) row.iscorrect = true;
  // Nothing to attain: the percentage stays 0 (as finishing writes it).
  r.check_point =
      r.check_point_max != 0 ? (r.check_point_auto + r.check_point_manual) / r.check_point_max * 100 : 0;
  // This flag closes the answer: Store and AiCheck both refuse a row that has it.
  row.checked = true;
  // Holds the weighted points, not the 0..1 fraction the corrector sent.
  row.point = point;
}

// The correction's log row.
domain::CheckAnswer CorrectionLog(const domain::Context& ctx, const domain::JawabanPeserta& row, double point) {
  // Read once so that created_at and updated_at are equal.
  const auto now = util::Now();
  domain::CheckAnswer log;
  log.id = util::NewUUID();
  log.banksoal_id = row.banksoal_id;
  log.peserta_id = row.peserta_id;
  log.jawab_id = row.id;
  log.jadwal_id = row.jadwal_id;
  log.corrected_by = domain::GetUserValueInterface(ctx).id;
  log.point = point;
  // Taken from the row read under the lock, so the log keeps the opinion as it stood at the moment
  // of correction.
  log.ai_opinion = row.ai_opinion;
  log.created_at = now;
  log.updated_at = now;
  return log;
}

}  // namespace

// Runs in two halves. Plain reads first check the request and derive the points without holding
// locks; then the transaction reads the result and the answer again, and only these locked copies
// are changed and written.
domain::Error evaluationService::Store(const domain::Context& ctx, const dto::EvaluationReq& req) {
  auto answer = repo_.JawabanPesertaRepository->FindById(ctx, req.id);
  if (!answer.ok()) return util::Logged(ctx, "[ID:201221-1-567023]", answer.err);
  // An early refusal that spares the other reads. It does not decide the matter, as another
  // correction may still come in before the lock; the same test is repeated there.
  if (answer.value.checked) return util::Logged(ctx, "[ID:201221-2-567023]", domain::ErrAnswerAlreadyCorrect);
  // A reference into `answer`, used until the locked read, so `answer` must not be moved from or
  // reassigned before that.
  const domain::JawabanPeserta& a = answer.value;

  // The answer does not lead to its result directly: participant, bank and schedule identify the
  // session, and the session's id finds the result.
  auto session = repo_.SiswaUjianRepository->FindByPesertaIdAndBanksoalIdAndJadwalId(ctx, a.peserta_id,
                                                                                     a.banksoal_id, a.jadwal_id);
  if (!session.ok()) return util::Logged(ctx, "[ID:201221-3-567023]", session.err);
  if (session.value.id.empty()) return util::Logged(ctx, "[ID:201221-4-567023]", domain::ErrUjianInvalid);

  auto result = repo_.HasilUjianRepository->FindByUjianId(ctx, session.value.id);
  if (!result.ok()) return util::Logged(ctx, "[ID:201221-5-567023]", result.err);
  if (result.value.id.empty()) return util::Logged(ctx, "[ID:201221-6-567023]", domain::ErrUjianNotFound);

  auto bank = repo_.BanksoalRepository->FindById(ctx, a.banksoal_id);
  if (!bank.ok()) return util::Logged(ctx, "[ID:201221-1-577023]", bank.err);
  // Tested before CorrectableBank, which would report a missing bank as ErrPermission.
  if (bank.value.id.empty()) return util::Logged(ctx, "[ID:201221-2-577023]", domain::ErrBanksoalNotFound);
  if (auto ok = CorrectableBank(ctx, a.banksoal_id); !ok.ok()) return ok.err;

  auto soal = repo_.SoalRepository->FindById(ctx, a.soal_id);
  if (!soal.ok()) return util::Logged(ctx, "[ID:201221-3-577023]", soal.err);
  if (soal.value.id.empty()) return util::Logged(ctx, "[ID:201221-4-577023]", domain::ErrSoalNotFound);

  auto weight = CorrectionWeight(ctx, repo_, bank.value, soal.value);
  if (!weight.ok()) return weight.err;
  // A fraction outside 0..1 (or not a number) would give more than full
  // marks or take points away.
  if (!(req.point >= 0 && req.point <= 1)) return util::Logged(ctx, "[ID:201221-6-577023]", domain::ErrValidation);
  // A fraction of 0.75 on a weight of 8 gives 6 points.
  const double point = req.point * weight.value;

  auto begun = repo_.DbRepository->Begin(ctx);
  if (!begun.ok()) return util::Logged(ctx, "[ID:201221-1-587023]", begun.err);
  db::Tx& tx = begun.value;

  // The result first, then the answer (the order finishing and regeneration
  // keep too): two corrections of one session, or of one answer, take turns
  // here and each sees what the other wrote.
  auto h = repo_.HasilUjianRepository->FindByUjianIdForUpdateTx(ctx, tx, session.value.id);
  if (!h.ok()) return util::Logged(ctx, "[ID:201221-5-567023]", h.err);
  if (h.value.id.empty()) return util::Logged(ctx, "[ID:201221-6-567023]", domain::ErrUjianNotFound);
  auto locked = repo_.JawabanPesertaRepository->FindByIdForUpdateTx(ctx, tx, a.id);
  if (!locked.ok()) return util::Logged(ctx, "[ID:201221-1-567023]", locked.err);
  if (locked.value.id.empty()) return util::Logged(ctx, "[ID:201221-4-567023]", domain::ErrUjianInvalid);
  // Another corrector may have committed since the first read. Without this test the same answer's
  // points would be added to the result twice.
  if (locked.value.checked) return util::Logged(ctx, "[ID:201221-2-567023]", domain::ErrAnswerAlreadyCorrect);
  domain::JawabanPeserta row = std::move(locked.value);
  domain::HasilUjian r = std::move(h.value);
  // Works on the locked copies; using `result` or `answer` from above would overwrite what others
  // stored in the meantime.
  ApplyCorrection(r, row, soal.value.tipe_soal, point, weight.value);

  if (auto err = repo_.HasilUjianRepository->UpdateTx(ctx, tx, r))
    return util::Logged(ctx, "[ID:201221-2-587023]", err);
  if (auto err = repo_.JawabanPesertaRepository->UpdateTx(ctx, tx, row))
    return util::Logged(ctx, "[ID:201221-3-587023]", err);
  // Written in the same transaction, so a correction and its log row are stored together or not at
  // all.
  if (auto err = repo_.CheckAnswerRepository->SaveTx(ctx, tx, CorrectionLog(ctx, row, point)))
    return util::Logged(ctx, "[ID:201221-4-587023]", err);
  if (auto err = tx.Commit()) return util::Logged(ctx, "[ID:201221-7-587023]", err);
  return {};
}

}  // namespace service
