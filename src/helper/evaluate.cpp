#include "helper/evaluate.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "collection/beta.hpp"
#include "component/db.hpp"
#include "container/container.hpp"
#include "domain/errors.hpp"
#include "domain/hasil_ujian.hpp"
#include "domain/tipe_soal.hpp"
#include "repository/banksoal.hpp"
#include "repository/check_answer.hpp"
#include "repository/competence.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "util/ids.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace helper {

namespace {

constexpr const char* kAlreadyFinished = "[ID:1714641759] finish, but status finished";
constexpr const char* kResultExists = "[ID:1714641832] hasil ujian already exist, avoid race conidition";

// What scoring reads besides the answers: the session, its schedule and bank,
// the attainable total and the competence items by id.
struct Inputs {
  domain::SiswaUjian session;
  domain::Jadwal jadwal;
  domain::Banksoal bank;
  std::vector<domain::JawabanPeserta> sheet;
  std::int64_t maximum = 0;
  std::unordered_map<std::string, domain::CompetenceItem> items;
};

// Questions and options by question id; each question is read once.
struct Questions {
  std::unordered_set<std::string> read_ids;
  std::unordered_map<std::string, domain::Soal> soal_by_id;
  std::unordered_map<std::string, std::vector<domain::JawabanSoal>> options_by_soal;
};

// The machine-judged answers, graded, with their question types.
struct Scored {
  double sum = 0;
  std::vector<std::pair<domain::JawabanPeserta*, std::int64_t>> rows;
};

class evaluateHelper final : public EvaluateHelper {
 public:
  evaluateHelper(const container::Repository& repo, std::function<util::Time()> clock)
      : repo_(repo), clock_(std::move(clock)) {}

  domain::Error FinishExam(const domain::Context& ctx, const std::string& id) override { return Run(ctx, id, false); }

  domain::Error Rescore(const domain::Context& ctx, const std::string& id) override { return Run(ctx, id, true); }

 private:
  // Finishing, or (regenerate) scoring a finished session afresh in one
  // transaction that also drops its result, its correction log and the
  // grading of its answers; a failure leaves everything as it was.
  domain::Error Run(const domain::Context& ctx, const std::string& id, bool regenerate) {
    Inputs in;
    bool done = false;
    if (auto err = ReadInputs(ctx, id, regenerate, in, done); err || done) return err;
    Questions questions;
    if (auto err = Load(ctx, in.sheet, questions)) return err;

    auto begun = repo_.DbRepository->Begin(ctx);
    if (!begun.ok()) return util::Logged(ctx, "[ID:201123-1-307123]", begun.err);
    db::Tx& tx = begun.value;  // rolled back and "TRX RELEASED" logged on every way out

    // The session again, locked: a finish that raced this one (the pupil,
    // the time-out, an administrator, another server process) has either
    // committed by now or waits here until this one ends.
    auto locked = repo_.SiswaUjianRepository->FindByIdForUpdateTx(tx, id);
    if (!locked.ok()) return util::Logged(ctx, "[ID:201222-13-127023]", locked.err);
    if (locked.value.id.empty()) return util::Logged(ctx, "[ID:201222-3-127023]", "", domain::ErrUjianNotFound);
    if (!regenerate && locked.value.status_ujian == domain::kUjianFinished) {
      util::Warn(ctx, kAlreadyFinished);
      return {};
    }
    domain::SiswaUjian s = std::move(locked.value);

    const util::Time now = clock_();
    const auto elapsed = domain::WorkedSeconds(s, in.jadwal, now);
    // Rescoring a finished session keeps the time taken of its original
    // finish; a session with a result that is not finished is finished now.
    const bool finishing = !regenerate || s.status_ujian != domain::kUjianFinished;
    std::string duration;
    if (regenerate) {
      if (auto err = DropScoring(ctx, tx, s, duration)) return err;
    }
    if (finishing) {
      if (auto err = Close(ctx, tx, s, in.jadwal, now, elapsed)) return err;
      duration = domain::DurationText(elapsed ? static_cast<std::int64_t>(std::llround(*elapsed)) : 0);
    }

    // The answers as they stand now: a pupil's write that got in before the
    // lock is scored, a later one waits for the lock and then finds the
    // session finished.
    auto answers = repo_.JawabanPesertaRepository->FindByPesertaIdAndJadwalIdAndBanksoalIdTx(
        ctx, tx, s.peserta_id, s.jadwal_id, s.banksoal_id);
    if (!answers.ok()) return util::Logged(ctx, "[ID:201222-14-127023]", answers.err);
    // A paper built in the meantime brings questions not read yet (rare).
    if (auto err = Load(ctx, answers.value, questions)) return err;

    const Scored scored = Score(in, questions, answers.value, now);
    return Write(ctx, tx, s, in.maximum, scored, duration, now);
  }

  // Reads the inputs before the transaction: a finish then holds at most one
  // pooled connection at a time, so a crowd of pupils timing out together
  // cannot starve the pool while holding it. The question ids come from the
  // sheet as it stands now; the answers themselves are read again under the
  // session lock. `done`: the session is finished already, nothing to do.
  domain::Error ReadInputs(const domain::Context& ctx, const std::string& id, bool regenerate, Inputs& in,
                           bool& done) {
    auto found = repo_.SiswaUjianRepository->FindById(ctx, id);
    if (!found.ok()) return util::Logged(ctx, "[ID:201222-2-127023]", found.err);
    if (found.value.id.empty()) return util::Logged(ctx, "[ID:201222-3-127023]", "", domain::ErrUjianNotFound);
    if (!regenerate && found.value.status_ujian == domain::kUjianFinished) {
      util::Warn(ctx, kAlreadyFinished);
      done = true;
      return {};
    }
    in.session = std::move(found.value);
    const auto& s = in.session;

    auto jadwal = repo_.JadwalRepository->FindById(ctx, s.jadwal_id);
    if (!jadwal.ok()) return util::Logged(ctx, "[ID:201222-4-127023]", "", jadwal.err);
    if (jadwal.value.id.empty()) return util::Logged(ctx, "[ID:201222-5-127023]", "", domain::ErrUjianNotFound);
    in.jadwal = std::move(jadwal.value);

    auto sheet = repo_.JawabanPesertaRepository->FindByPesertaIdAndJadwalIdAndBanksoalId(ctx, s.peserta_id,
                                                                                        s.jadwal_id, s.banksoal_id);
    if (!sheet.ok()) return util::Logged(ctx, "[ID:201222-7-127023]", sheet.err);
    in.sheet = std::move(sheet.value);

    auto bank = repo_.BanksoalRepository->FindById(ctx, s.banksoal_id);
    if (!bank.ok()) return util::Logged(ctx, "[ID:201222-8-127023]", bank.err);
    in.bank = std::move(bank.value);
    return ReadMaximum(ctx, in);
  }

  // A bank graded by competence attains its items' points; any other bank
  // the sum of its per-type percentages.
  domain::Error ReadMaximum(const domain::Context& ctx, Inputs& in) {
    const std::string competence = in.bank.competence_id.value_or("");
    if (competence.empty()) {
      const auto persen = collection::beta::ReadPersen(in.bank.persen);
      for (int t = 1; t <= 16; ++t) in.maximum += persen.Type(t);
      return {};
    }
    auto found_items = repo_.CompetenceRepository->FindItemByCompetence(ctx, {competence});
    if (!found_items.ok()) return util::Logged(ctx, "[ID:201222-11-127023]", found_items.err);
    for (auto& it : found_items.value) {
      in.maximum += it.point * it.total_soal;
      in.items[it.id] = std::move(it);
    }
    return {};
  }

  // Reads the questions and options of `rows` not read yet.
  domain::Error Load(const domain::Context& ctx, const std::vector<domain::JawabanPeserta>& rows, Questions& q) {
    std::vector<std::string> ids;
    for (const auto& a : rows)
      if (q.read_ids.insert(a.soal_id).second) ids.push_back(a.soal_id);
    if (ids.empty()) return {};
    auto soals = repo_.SoalRepository->FindByIds(ctx, ids);
    if (!soals.ok()) return util::Logged(ctx, "[ID:201222-9-127023]", soals.err);
    auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
    if (!options.ok()) return util::Logged(ctx, "[ID:201222-10-127023]", options.err);
    for (auto& soal : soals.value) q.soal_by_id[soal.id] = std::move(soal);
    for (auto& o : options.value) q.options_by_soal[o.soal_id].push_back(std::move(o));
    return {};
  }

  // Drops what an earlier scoring wrote; `duration` keeps its time taken.
  domain::Error DropScoring(const domain::Context& ctx, db::Tx& tx, const domain::SiswaUjian& s,
                            std::string& duration) {
    auto old = repo_.HasilUjianRepository->FindByUjianIdTx(ctx, tx, s.id);
    if (!old.ok()) return util::Logged(ctx, "[ID:201014-1-004223]", old.err);
    duration = old.value.duration;
    if (auto err = repo_.HasilUjianRepository->DeleteByUjianIdTx(ctx, tx, s.id))
      return util::Logged(ctx, "[ID:1714639314]", err);
    if (auto err = repo_.CheckAnswerRepository->DeleteByJadwalAndPesertaTx(ctx, tx, s.jadwal_id, s.peserta_id))
      return util::Logged(ctx, "[ID:1714640402]", err);
    if (auto err = repo_.JawabanPesertaRepository->ResetCheckedTx(ctx, tx, s.jadwal_id, s.banksoal_id, s.peserta_id))
      return util::Logged(ctx, "[ID:1732408849] ", err);
    return {};
  }

  // Marks the session finished at `now` with the time it had left.
  domain::Error Close(const domain::Context& ctx, db::Tx& tx, domain::SiswaUjian& s, const domain::Jadwal& jadwal,
                      util::Time now, std::optional<double> elapsed) {
    std::int64_t left = 0;
    if (elapsed) {
      // Whole seconds, cut toward zero.
      const double rest = static_cast<double>(jadwal.lama) - std::trunc(*elapsed);
      left = rest > 0 ? static_cast<std::int64_t>(rest) : 0;
    }
    s.status_ujian = domain::kUjianFinished;
    s.selesai_ujian = util::FormatLocalMoment(now);
    s.updated_at = now;
    s.sisa_waktu = left;
    if (auto err = repo_.SiswaUjianRepository->UpdateTx(tx, s)) return util::Logged(ctx, "[ID:201222-6-127023]", err);
    return {};
  }

  // Grades every machine-judged answer; essays and agree/disagree wait for
  // the correctors and count nowhere yet.
  static Scored Score(const Inputs& in, const Questions& q, std::vector<domain::JawabanPeserta>& answers,
                      util::Time now) {
    static const std::vector<domain::JawabanSoal> kNoOptions;
    static const domain::CompetenceItem kNoItem;
    Scored out;
    for (auto& row : answers) {
      auto found = q.soal_by_id.find(row.soal_id);
      if (found == q.soal_by_id.end()) continue;
      const domain::Soal& soal = found->second;
      if (soal.tipe_soal == domain::kEsay || soal.tipe_soal == domain::kSetujuTidak) continue;
      const domain::CompetenceItem* item = &kNoItem;
      if (soal.competence_item_id) {
        auto it = in.items.find(*soal.competence_item_id);
        if (it != in.items.end()) item = &it->second;
      }
      auto opts = q.options_by_soal.find(soal.id);
      const auto& js = opts == q.options_by_soal.end() ? kNoOptions : opts->second;
      const auto cp = collection::beta::New(soal, in.bank, *item, js, row).GetCorrectionPoint();
      row.point = cp.point;
      row.iscorrect = cp.correct;
      row.checked = true;
      row.updated_at = now;
      out.sum += cp.point;
      out.rows.emplace_back(&row, soal.tipe_soal);
    }
    return out;
  }

  // Stores the graded answers and the result, then commits; a result already
  // there (another finisher) is success and writes nothing.
  domain::Error Write(const domain::Context& ctx, db::Tx& tx, const domain::SiswaUjian& s, std::int64_t maximum,
                      const Scored& scored, const std::string& duration, util::Time now) {
    domain::HasilUjian h;
    h.id = util::NewUUID();
    h.ujian_id = s.id;
    h.banksoal_id = s.banksoal_id;
    h.peserta_id = s.peserta_id;
    h.jadwal_id = s.jadwal_id;
    h.created_at = now;
    h.updated_at = now;
    for (const auto& [row, tipe] : scored.rows) {
      if (auto err = repo_.JawabanPesertaRepository->UpdateTx(ctx, tx, *row))
        return util::Logged(ctx, "[ID:201123-2-307123]", err);
      auto col = domain::TypeColumns(h, tipe);
      if (!col) continue;
      *col.point += row->point;
      ++*(row->iscorrect ? col.correct : col.wrong);
      if (!row->answered) ++*col.void_;
    }
    h.check_point_max = static_cast<double>(maximum);
    h.check_point_auto = scored.sum;
    // A bank with nothing to attain (no percentages, no competence points)
    // still closes its exams: the percentage is then 0, never a division by 0.
    h.check_point = maximum != 0 ? scored.sum / static_cast<double>(maximum) * 100 : 0;
    h.check_point_manual = 0;
    h.duration = duration;

    auto existing = repo_.HasilUjianRepository->FindByUjianIdTx(ctx, tx, s.id);
    if (!existing.ok()) return util::Logged(ctx, "[ID:201014-1-004223]", existing.err);
    if (!existing.value.id.empty()) {
      util::Info(ctx, kResultExists);
      return {};
    }
    if (auto err = repo_.HasilUjianRepository->SaveTx(ctx, tx, h)) {
      // The unique index on the session: another finisher's result is there.
      if (repository::IsDuplicateResult(err)) {
        util::Info(ctx, kResultExists);
        return {};
      }
      return util::Logged(ctx, "[ID:201222-1-137023]", err);
    }
    if (auto err = tx.Commit()) return util::Logged(ctx, "[ID:201222-12-127023]", err);
    return {};
  }

  container::Repository repo_;
  std::function<util::Time()> clock_;
};

}  // namespace

std::shared_ptr<EvaluateHelper> NewEvaluateHelper(const container::Repository& repo,
                                                  std::function<util::Time()> clock) {
  return std::make_shared<evaluateHelper>(repo, std::move(clock));
}

}  // namespace helper
