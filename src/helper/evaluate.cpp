#include "helper/evaluate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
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

// What scoring reads of a bank: the bank, its attainable total and its
// competence items by id.
struct BankInputs {
  domain::Banksoal bank;
  std::int64_t maximum = 0;
  std::unordered_map<std::string, domain::CompetenceItem> items;
};

// What scoring reads besides the answers: the session, its schedule and bank.
struct Inputs {
  domain::SiswaUjian session;
  domain::Jadwal jadwal;
  std::vector<domain::JawabanPeserta> sheet;
  BankInputs bank;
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

// What a RescoreAll has read so far, shared by its batches: schedules (a
// missing one maps to nullopt), banks and questions.
struct Catalog {
  std::unordered_map<std::string, std::optional<domain::Jadwal>> jadwals;
  std::unordered_map<std::string, BankInputs> banks;
  Questions questions;
};

// Sessions rescored together in one transaction: enough that a schedule of
// 10,000 takes a few dozen round trips, few enough that a batch's rows (some
// 20,000 answers) stay a few megabytes and its locks a fraction of a second.
constexpr std::size_t kRescoreBatch = 250;
// Batches rescored side by side: the database writes them on several cores,
// while a busy exam-day pool still keeps most of its connections.
constexpr std::size_t kRescoreWorkers = 4;

std::string SheetOf(const std::string& peserta_id, const std::string& jadwal_id, const std::string& banksoal_id) {
  return peserta_id + '\x1f' + jadwal_id + '\x1f' + banksoal_id;
}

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

    const Scored scored = Score(in.bank, questions, answers.value, now);
    return Write(ctx, tx, s, in.bank.maximum, scored, duration, now);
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
    in.bank.bank = std::move(bank.value);
    return ReadMaximum(ctx, in.bank);
  }

  // A bank graded by competence attains its items' points; any other bank
  // the sum of its per-type percentages.
  domain::Error ReadMaximum(const domain::Context& ctx, BankInputs& in) {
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
    for (const auto& a : rows) ids.push_back(a.soal_id);
    return LoadIds(ctx, ids, q);
  }

  // The same by question ids; an id counts as read (also one of a question
  // that is gone) once its read succeeded.
  domain::Error LoadIds(const domain::Context& ctx, const std::vector<std::string>& soal_ids, Questions& q) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const auto& id : soal_ids)
      if (!q.read_ids.count(id) && seen.insert(id).second) ids.push_back(id);
    if (ids.empty()) return {};
    auto soals = repo_.SoalRepository->FindByIds(ctx, ids);
    if (!soals.ok()) return util::Logged(ctx, "[ID:201222-9-127023]", soals.err);
    auto options = repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids);
    if (!options.ok()) return util::Logged(ctx, "[ID:201222-10-127023]", options.err);
    q.read_ids.insert(ids.begin(), ids.end());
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
  static Scored Score(const BankInputs& in, const Questions& q, std::vector<domain::JawabanPeserta>& answers,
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
    for (const auto& [row, tipe] : scored.rows)
      if (auto err = repo_.JawabanPesertaRepository->UpdateTx(ctx, tx, *row))
        return util::Logged(ctx, "[ID:201123-2-307123]", err);
    const domain::HasilUjian h = NewResult(s, maximum, scored, duration, now);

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

  // The result of a scoring: the counters per question type, the points
  // and the percentage.
  static domain::HasilUjian NewResult(const domain::SiswaUjian& s, std::int64_t maximum, const Scored& scored,
                                      const std::string& duration, util::Time now) {
    domain::HasilUjian h;
    h.id = util::NewUUID();
    h.ujian_id = s.id;
    h.banksoal_id = s.banksoal_id;
    h.peserta_id = s.peserta_id;
    h.jadwal_id = s.jadwal_id;
    h.created_at = now;
    h.updated_at = now;
    for (const auto& [row, tipe] : scored.rows) {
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
    return h;
  }

  // ---- many sessions at once ----

  // A few batches run side by side, each worker on one connection at a
  // time and with its own catalog (a few dozen questions read once each).
  std::vector<RescoreMiss> RescoreAll(const domain::Context& ctx, const std::vector<std::string>& ids) override {
    const std::size_t batches = (ids.size() + kRescoreBatch - 1) / kRescoreBatch;
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<RescoreMiss> missed;
    auto work = [&] {
      Catalog cat;
      for (std::size_t b; (b = next++) < batches;) {
        const auto first = ids.begin() + static_cast<std::ptrdiff_t>(b * kRescoreBatch);
        const std::vector<std::string> batch(
            first, first + static_cast<std::ptrdiff_t>(std::min(kRescoreBatch, ids.size() - b * kRescoreBatch)));
        std::vector<RescoreMiss> got = RescoreBatchOrEach(ctx, batch, cat);
        std::lock_guard lock(mu);
        missed.insert(missed.end(), got.begin(), got.end());
      }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < std::min(kRescoreWorkers, batches); ++i) helpers.emplace_back(work);
    work();
    for (auto& t : helpers) t.join();
    return missed;
  }

  // A batch together or, when that fails (and so left nothing behind), each
  // of its sessions on its own as Rescore does.
  std::vector<RescoreMiss> RescoreBatchOrEach(const domain::Context& ctx, const std::vector<std::string>& batch,
                                              Catalog& cat) {
    std::vector<RescoreMiss> missed;
    domain::Error err;
    try {
      err = RescoreBatch(ctx, batch, cat, missed);
    } catch (const std::exception& e) {
      err = domain::Error::New(e.what());
    }
    if (!err) return missed;
    missed.clear();
    util::Error(ctx, "[ID:201222-15-127023]",
                "rescoring " + std::to_string(batch.size()) + " sessions together: " + err.Text() +
                    "; rescoring them one at a time");
    for (const auto& id : batch)
      if (auto miss = RescoreOne(ctx, id)) missed.push_back(std::move(*miss));
    return missed;
  }

  std::optional<RescoreMiss> RescoreOne(const domain::Context& ctx, const std::string& id) {
    auto session = repo_.SiswaUjianRepository->FindById(ctx, id);
    if (!session.ok()) return RescoreMiss{id, true, session.err};
    if (session.value.id.empty()) return RescoreMiss{id, true, domain::Error::New("exam session not found")};
    if (auto err = Run(ctx, id, true)) return RescoreMiss{id, false, err};
    return std::nullopt;
  }

  // One batch in one transaction: everything or, on any failure, nothing.
  // `missed` gets the sessions that are left alone on success.
  domain::Error RescoreBatch(const domain::Context& ctx, const std::vector<std::string>& ids, Catalog& cat,
                             std::vector<RescoreMiss>& missed) {
    std::vector<domain::SiswaUjian> sessions;
    if (auto err = ReadBatchInputs(ctx, ids, cat, sessions, missed)) return err;
    if (sessions.empty()) return {};

    auto begun = repo_.DbRepository->Begin(ctx);
    if (!begun.ok()) return util::Logged(ctx, "[ID:201123-1-307123]", begun.err);
    db::Tx& tx = begun.value;
    if (auto err = LockBatch(ctx, tx, cat, sessions, missed)) return err;
    if (sessions.empty()) return tx.Commit();

    const util::Time now = clock_();
    std::vector<std::string> durations;
    if (auto err = DropBatchScoring(ctx, tx, cat, sessions, now, durations)) return err;
    auto sheets = ReadBatchSheets(ctx, tx, cat, sessions);
    if (!sheets.ok()) return sheets.err;

    std::vector<repository::RowGrade> grades;
    std::vector<domain::HasilUjian> results;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      auto& answers = sheets.value[i];
      const BankInputs& bank = cat.banks.at(sessions[i].banksoal_id);
      const Scored scored = Score(bank, cat.questions, answers, now);
      // The rows scoring graded, and the others as a new sheet has them.
      std::vector<bool> graded(answers.size());
      for (const auto& [row, tipe] : scored.rows) {
        graded[static_cast<std::size_t>(row - answers.data())] = true;
        grades.push_back({row->id, row->peserta_id, row->point, row->iscorrect, true});
      }
      for (std::size_t k = 0; k < answers.size(); ++k)
        if (!graded[k] && (answers[k].point != 0 || answers[k].checked || answers[k].iscorrect))
          grades.push_back({answers[k].id, answers[k].peserta_id, 0, false, false});
      results.push_back(NewResult(sessions[i], bank.maximum, scored, durations[i], now));
    }
    if (auto err = repo_.JawabanPesertaRepository->GradeAllTx(ctx, tx, grades, now))
      return util::Logged(ctx, "[ID:201123-2-307123]", err);
    if (auto err = repo_.HasilUjianRepository->SaveAllTx(ctx, tx, results))
      return util::Logged(ctx, "[ID:201222-1-137023]", err);
    if (auto err = tx.Commit()) return util::Logged(ctx, "[ID:201222-12-127023]", err);
    return {};
  }

  // The batch's sessions again, locked as Run locks one: a finish racing
  // the batch waits for it. A session gone meanwhile is left out.
  domain::Error LockBatch(const domain::Context& ctx, db::Tx& tx, const Catalog& cat,
                          std::vector<domain::SiswaUjian>& sessions, std::vector<RescoreMiss>& missed) {
    std::vector<std::string> ids;
    for (const auto& s : sessions) ids.push_back(s.id);
    auto locked = repo_.SiswaUjianRepository->FindByIdsForUpdateTx(tx, ids);
    if (!locked.ok()) return util::Logged(ctx, "[ID:201222-13-127023]", locked.err);
    std::unordered_set<std::string> still;
    for (const auto& s : locked.value) still.insert(s.id);
    for (const auto& id : ids)
      if (!still.count(id)) missed.push_back({id, false, domain::Error(domain::ErrUjianNotFound)});
    for (const auto& s : locked.value) {
      auto j = cat.jadwals.find(s.jadwal_id);
      if (j == cat.jadwals.end() || !j->second || !cat.banks.count(s.banksoal_id))
        return domain::Error::New("session " + s.id + " changed its schedule or bank while it was read");
    }
    sessions = std::move(locked.value);
    return {};
  }

  // Drops what the earlier scoring wrote (results, correction logs) and
  // closes the sessions that are not finished; `durations` gets each
  // session's time taken: its result's, or up to now for one closed now.
  domain::Error DropBatchScoring(const domain::Context& ctx, db::Tx& tx, const Catalog& cat,
                                 std::vector<domain::SiswaUjian>& sessions, util::Time now,
                                 std::vector<std::string>& durations) {
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& s : sessions) {
      ids.push_back(s.id);
      pairs.emplace_back(s.jadwal_id, s.peserta_id);
    }
    auto old = repo_.HasilUjianRepository->FindByUjianIdsTx(ctx, tx, ids);
    if (!old.ok()) return util::Logged(ctx, "[ID:201014-1-004223]", old.err);
    std::unordered_map<std::string, std::string> taken;
    for (auto& h : old.value) taken[h.ujian_id] = std::move(h.duration);
    if (auto err = repo_.HasilUjianRepository->DeleteByUjianIdsTx(ctx, tx, ids))
      return util::Logged(ctx, "[ID:1714639314]", err);
    if (auto err = repo_.CheckAnswerRepository->DeleteByJadwalAndPesertasTx(ctx, tx, pairs))
      return util::Logged(ctx, "[ID:1714640402]", err);
    durations.assign(sessions.size(), "");
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      auto& s = sessions[i];
      if (auto d = taken.find(s.id); d != taken.end()) durations[i] = d->second;
      if (s.status_ujian == domain::kUjianFinished) continue;
      const domain::Jadwal& jadwal = *cat.jadwals.at(s.jadwal_id);
      const auto elapsed = domain::WorkedSeconds(s, jadwal, now);
      if (auto err = Close(ctx, tx, s, jadwal, now, elapsed)) return err;
      durations[i] = domain::DurationText(elapsed ? static_cast<std::int64_t>(std::llround(*elapsed)) : 0);
    }
    return {};
  }

  // The answer rows of each session, in sheet order, as they stand now.
  domain::Result<std::vector<std::vector<domain::JawabanPeserta>>> ReadBatchSheets(
      const domain::Context& ctx, db::Tx& tx, const Catalog& cat, const std::vector<domain::SiswaUjian>& sessions) {
    std::vector<repository::SheetKey> keys;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& s : sessions) {
      index[SheetOf(s.peserta_id, s.jadwal_id, s.banksoal_id)] = keys.size();
      keys.push_back({s.peserta_id, s.jadwal_id, s.banksoal_id});
    }
    auto rows = repo_.JawabanPesertaRepository->FindBySheetsTx(ctx, tx, keys);
    if (!rows.ok()) return util::Logged(ctx, "[ID:201222-14-127023]", rows.err);
    std::vector<std::vector<domain::JawabanPeserta>> out(sessions.size());
    for (auto& r : rows.value) {
      // A question put on a sheet after the questions were read (a paper
      // built meanwhile) would need a second connection here; the sessions
      // are then taken one at a time.
      if (!cat.questions.read_ids.count(r.soal_id))
        return domain::Error::New("question " + r.soal_id + " was put on a sheet while the batch was read");
      out[index.at(SheetOf(r.peserta_id, r.jadwal_id, r.banksoal_id))].push_back(std::move(r));
    }
    return out;
  }

  // The batch's sessions with what scoring them reads, before its
  // transaction (which then holds one connection only). Sessions that do not
  // exist or whose schedule is gone go to `missed`.
  domain::Error ReadBatchInputs(const domain::Context& ctx, const std::vector<std::string>& ids, Catalog& cat,
                                std::vector<domain::SiswaUjian>& sessions, std::vector<RescoreMiss>& missed) {
    auto found = repo_.SiswaUjianRepository->FindByIds(ctx, ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:201222-2-127023]", found.err);
    std::unordered_set<std::string> present;
    for (const auto& s : found.value) present.insert(s.id);
    for (const auto& id : ids)
      if (!present.count(id)) missed.push_back({id, true, domain::Error::New("exam session not found")});

    std::vector<std::string> new_jadwals, new_banks;
    for (const auto& s : found.value) {
      if (cat.jadwals.emplace(s.jadwal_id, std::nullopt).second) new_jadwals.push_back(s.jadwal_id);
      if (!cat.banks.count(s.banksoal_id) &&
          std::find(new_banks.begin(), new_banks.end(), s.banksoal_id) == new_banks.end())
        new_banks.push_back(s.banksoal_id);
    }
    if (!new_jadwals.empty()) {
      auto jadwals = repo_.JadwalRepository->FindByIds(ctx, new_jadwals);
      if (!jadwals.ok()) {
        for (const auto& id : new_jadwals) cat.jadwals.erase(id);
        return util::Logged(ctx, "[ID:201222-4-127023]", "", jadwals.err);
      }
      for (auto& j : jadwals.value) cat.jadwals[j.id] = std::move(j);
    }
    for (auto& s : found.value) {
      if (cat.jadwals.at(s.jadwal_id))
        sessions.push_back(std::move(s));
      else
        missed.push_back({s.id, false, domain::Error(domain::ErrUjianNotFound)});
    }
    if (!new_banks.empty()) {
      auto banks = repo_.BanksoalRepository->FindByIds(ctx, new_banks);
      if (!banks.ok()) return util::Logged(ctx, "[ID:201222-8-127023]", banks.err);
      std::unordered_map<std::string, BankInputs> read;
      for (auto& b : banks.value) read[b.id].bank = std::move(b);
      // A bank that is gone scores as an empty one, as FindById reads it.
      for (const auto& id : new_banks) {
        BankInputs& in = read[id];
        if (auto err = ReadMaximum(ctx, in)) return err;
      }
      for (auto& [id, in] : read) cat.banks.emplace(id, std::move(in));
    }

    std::vector<repository::SheetKey> sheets;
    for (const auto& s : sessions) sheets.push_back({s.peserta_id, s.jadwal_id, s.banksoal_id});
    auto soal_ids = repo_.JawabanPesertaRepository->SoalIdsOfSheets(ctx, sheets);
    if (!soal_ids.ok()) return util::Logged(ctx, "[ID:201222-7-127023]", soal_ids.err);
    return LoadIds(ctx, soal_ids.value, cat.questions);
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
