// Answer-sheet delivery. A steady-state call (paper built, exam cache on) costs
// three database round trips: the running session, the current part with its
// questions and options in one statement, and the clock write.
#include "service/jawaban_peserta.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "collection/delta.hpp"
#include "collection/gama.hpp"
#include "component/cache.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "domain/jadwal.hpp"
#include "domain/siswa_ujian.hpp"
#include "helper/evaluate.hpp"
#include "helper/storage.hpp"
#include "repository/banksoal.hpp"
#include "repository/competence.hpp"
#include "repository/jadwal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/jawaban_soal.hpp"
#include "repository/siswa_ujian.hpp"
#include "repository/soal.hpp"
#include "service/jawaban_peserta_impl.hpp"
#include "util/json_record.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {
namespace {

constexpr std::chrono::seconds kExamCacheLife{15};
// How long a schedule found to hold every paper code counts as holding them.
constexpr std::chrono::seconds kCodesExhaustedLife{1};

// Every paper code: four distinct numbers of 1 to 16, ascending.
const std::vector<std::string>& AllPaperCodes() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int a = 1; a <= 16; ++a)
      for (int b = a + 1; b <= 16; ++b)
        for (int c = b + 1; c <= 16; ++c)
          for (int d = c + 1; d <= 16; ++d)
            out.push_back(std::to_string(a) + ";" + std::to_string(b) + ";" + std::to_string(c) + ";" +
                          std::to_string(d));
    return out;
  }();
  return all;
}

// A code none of `taken` holds, drawn at random; nullopt when all are taken.
template <class Taken>
std::optional<std::string> DrawFreeCode(const Taken& taken) {
  std::vector<const std::string*> free;
  for (const auto& c : AllPaperCodes())
    if (!taken(c)) free.push_back(&c);
  if (free.empty()) return std::nullopt;
  auto pick = util::GenerateSecureRandomCombination(static_cast<int>(free.size()), 1);
  if (pick.empty()) return std::nullopt;
  return *free[static_cast<std::size_t>(pick[0] - 1)];
}

// Gives every essay row of the new paper a code that neither its bank (in
// any schedule: a scan is matched by bank and code) nor its schedule holds,
// drawing again on a collision while such codes remain; after that one its
// schedule does not hold; failing both, the drawn code stays.
void UniquePaperCodes(std::vector<domain::JawabanPeserta>& rows, std::unordered_set<std::string> bank,
                      std::unordered_set<std::string> schedule) {
  auto in_bank_or_schedule = [&](const std::string& c) { return bank.count(c) > 0 || schedule.count(c) > 0; };
  auto in_schedule = [&](const std::string& c) { return schedule.count(c) > 0; };
  for (auto& r : rows) {
    if (!r.paper_code) continue;
    if (in_bank_or_schedule(*r.paper_code)) {
      if (auto code = DrawFreeCode(in_bank_or_schedule))
        r.paper_code = std::move(code);
      else if (in_schedule(*r.paper_code))
        if (auto fallback = DrawFreeCode(in_schedule)) r.paper_code = std::move(fallback);
    }
    bank.insert(*r.paper_code);
    schedule.insert(*r.paper_code);
  }
}

// Read-through of the exam cache (only while it is switched on): a hit that
// decodes is used; a miss loads and stores. Cache errors count as misses.
template <class T, class Load>
domain::Result<T> ExamCached(const container::Repository& repo, bool on, const std::string& key,
                             const domain::Context& ctx, std::string_view hit_log, Load&& load) {
  if (on) {
    auto hit = repo.CacheExamRepository->Get(key);
    if (hit.ok() && !hit.value.empty()) {
      T v{};
      if (util::FromJsonText(hit.value, v)) {
        if (!hit_log.empty()) util::Info(ctx, hit_log);
        return v;
      }
    }
  }
  domain::Result<T> got = load();
  if (got.ok() && on) (void)repo.CacheExamRepository->Set(key, util::Dump(util::ToJson(got.value)), kExamCacheLife);
  return got;
}

// The current part of a paper just built, as the sheet read returns it: its
// rows in sheet order, their questions and those questions' options in the
// order they were read.
repository::SheetPart SheetOf(std::vector<domain::JawabanPeserta> rows, const std::vector<domain::Soal>& questions,
                              const std::vector<domain::JawabanSoal>& options, std::int64_t part) {
  repository::SheetPart out;
  std::unordered_set<std::string> asked;
  for (auto& r : rows) {
    if (r.part != part) continue;
    asked.insert(r.soal_id);
    out.rows.push_back(std::move(r));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const auto& a, const auto& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
  });
  for (const auto& q : questions)
    if (asked.count(q.id)) out.soals.push_back(q);
  for (const auto& o : options)
    if (asked.count(o.soal_id)) out.options.push_back(o);
  return out;
}

}  // namespace

domain::Result<dto::DeltaRes> jawabanPesertaService::Index(const domain::Context& ctx) {
  const std::string peserta_id = domain::GetStudentValueInterface(ctx).id;

  // One delivery per participant at a time.
  KeyLock::Guard lock(locks_, "delta:" + peserta_id);
  if (!lock.Held()) {
    return util::Logged(ctx, "[ID:1733415990]", "concurrent prevention in delta", domain::ErrRaceConditionError);
  }

  auto exam = RunningExam(ctx, peserta_id);
  if (!exam.ok()) return exam.err;
  SheetExam& e = exam.value;
  // The paper, built once: only when the current part has no row.
  if (e.sheet.rows.empty()) {
    if (auto err = BuildPaper(ctx, peserta_id, e)) return err;
  }
  dto::DeltaRes res;
  const util::Time now = util::Now();
  if (auto err = RunClock(ctx, e, now, res)) return err;
  Present(e, now, res);
  return res;
}

// The running session, the current part with its questions and options, the
// schedule, the bank and the number of parts, in that order.
domain::Result<jawabanPesertaService::SheetExam> jawabanPesertaService::RunningExam(const domain::Context& ctx,
                                                                                    const std::string& peserta_id) {
  const bool cache = cfg_.Server.ServerCacheInExam;
  SheetExam e;
  auto session = repo_.SiswaUjianRepository->FindActiveLatestByPesertaId(ctx, peserta_id);
  if (!session.ok()) return util::Logged(ctx, "[ID:201222-7-017023]", session.err);
  if (session.value.id.empty()) return util::Logged(ctx, "[ID:201222-8-017023]", "", domain::ErrUjianNotFound);
  e.su = std::move(session.value);
  const domain::SiswaUjian& su = e.su;

  auto sheet = repo_.JawabanPesertaRepository->FindSheetPart(ctx, peserta_id, su.jadwal_id, su.last_part);
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201222-9-017023]", sheet.err);
  e.sheet = std::move(sheet.value);

  auto jadwal = ExamCached<domain::Jadwal>(
      repo_, cache, "exam_cache_active_schedule_id:" + su.jadwal_id, ctx,
      "[ID:1710924999] schedule by id from cache",
      [&] { return repo_.JadwalRepository->FindById(ctx, su.jadwal_id); });
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:201222-1-027023]", jadwal.err);
  e.jadwal = std::move(jadwal.value);
  e.setting = e.jadwal.Setting();

  auto bank = ExamCached<domain::Banksoal>(repo_, cache, "exam_cache_bank_by_id:" + su.banksoal_id, ctx, "",
                                           [&] { return repo_.BanksoalRepository->FindById(ctx, su.banksoal_id); });
  if (!bank.ok()) return util::Logged(ctx, "[ID:201222-5-027023]", bank.err);
  e.bank = std::move(bank.value);
  e.competence_id = e.bank.competence_id.value_or("");

  if (!e.competence_id.empty()) {
    auto comp = ExamCached<domain::Competence>(
        repo_, cache, "exam_cache_competence_by_id:" + e.competence_id, ctx, "",
        [&] { return repo_.CompetenceRepository->FindById(ctx, e.competence_id); });
    if (!comp.ok()) return util::Logged(ctx, "[ID:1709732980]", comp.err);
    e.total_part = comp.value.total_part;
  }
  return e;
}

// Builds the participant's whole paper, stores it unless the participant has
// a row of the schedule already (a part left empty by the blueprint stays
// empty), and reads the current part again.
domain::Error jawabanPesertaService::BuildPaper(const domain::Context& ctx, const std::string& peserta_id,
                                                SheetExam& e) {
  const domain::SiswaUjian& su = e.su;
  auto inputs = CurrentPaperInputs(ctx, e);
  if (!inputs.ok()) return inputs.err;
  const PaperInputs& in = *inputs.value;
  if (in.questions.empty()) return util::Logged(ctx, "[ID:201222-3-027023]", "", domain::ErrSoalNotFound);
  util::Info(ctx, "INN: " + std::to_string(in.questions.size()));

  auto rows = collection::NewGama(in.questions, in.options, in.items, e.bank,
                                  {peserta_id, su.jadwal_id, su.banksoal_id, e.setting.acak_soal})
                  ->GetAll();
  if (rows.empty()) return util::Logged(ctx, "[ID:1726464144]", "", domain::ErrSoalNotFound);
  auto stored = StorePaper(ctx, peserta_id, su, rows);
  if (!stored.ok()) return util::Logged(ctx, "[ID:201222-7-027023]", stored.err);
  // What was just stored is what a read would return; only a paper stored
  // alongside has to be read.
  if (stored.value) {
    e.sheet = SheetOf(std::move(rows), in.questions, in.options, su.last_part);
    return {};
  }
  auto sheet = repo_.JawabanPesertaRepository->FindSheetPart(ctx, peserta_id, su.jadwal_id, su.last_part);
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201222-8-027023]", sheet.err);
  e.sheet = std::move(sheet.value);
  return {};
}

// The bank's counter is read first and a copy is labelled with it: a write
// that lands between the counter and the content only makes the copy newer
// than its label, so the next build reads again; never older. With the exam
// cache switched on, or on a database whose schema predates the counters,
// the inputs are read for every paper as before.
domain::Result<std::shared_ptr<const jawabanPesertaService::PaperInputs>> jawabanPesertaService::CurrentPaperInputs(
    const domain::Context& ctx, const SheetExam& e) {
  if (cfg_.Server.ServerCacheInExam || !PaperInputsCounted(ctx)) return ReadPaperInputs(ctx, e, 0);
  const domain::SiswaUjian& su = e.su;
  auto version = repo_.BanksoalRepository->PaperInputsVersion(ctx, su.banksoal_id);
  if (!version.ok()) return util::Logged(ctx, "[ID:1734450001]", version.err);
  const std::string key =
      su.banksoal_id + "\n" + std::to_string(e.bank.sequence_type) + "\n" + e.competence_id;
  {
    std::lock_guard lock(inputs_mu_);
    auto it = inputs_.find(key);
    if (it != inputs_.end() && it->second->version == version.value) return it->second;
  }
  auto fresh = ReadPaperInputs(ctx, e, version.value);
  if (!fresh.ok()) return fresh.err;
  std::lock_guard lock(inputs_mu_);
  if (inputs_.size() >= kPaperInputsKept && !inputs_.count(key)) inputs_.clear();
  auto& kept = inputs_[key];
  if (!kept || kept->version < version.value) kept = fresh.value;
  return fresh.value;
}

// Asked once per process: a database set up before the counters existed
// keeps working, only without the kept copies, and says so once.
bool jawabanPesertaService::PaperInputsCounted(const domain::Context& ctx) {
  int known = inputs_counted_.load();
  if (known >= 0) return known == 1;
  auto counted = repo_.BanksoalRepository->PaperInputsCounted(ctx);
  if (!counted.ok()) {
    util::Logged(ctx, "[ID:1734450002]", counted.err);
    return false;  // asked again by the next paper
  }
  if (!counted.value)
    util::Info(ctx, "paper inputs are read for every new paper: the database lacks the table paper_input_versions "
                    "or its triggers (apply db/schema.sql again to add them)");
  inputs_counted_.store(counted.value ? 1 : 0);
  return counted.value;
}

domain::Result<std::shared_ptr<const jawabanPesertaService::PaperInputs>> jawabanPesertaService::ReadPaperInputs(
    const domain::Context& ctx, const SheetExam& e, std::int64_t version) {
  const bool cache = cfg_.Server.ServerCacheInExam;
  const domain::SiswaUjian& su = e.su;
  auto in = std::make_shared<PaperInputs>();
  in->version = version;
  auto questions = ExamCached<std::vector<domain::Soal>>(
      repo_, cache, "exam_cache_key_question_by_bank_id:" + su.banksoal_id, ctx,
      "[ID:1710925625] questions from cache",
      [&] { return repo_.SoalRepository->FindByBanksoalId(ctx, su.banksoal_id, e.bank.sequence_type); });
  if (!questions.ok()) return util::Logged(ctx, "[ID:201222-2-027023]", questions.err);
  in->questions = std::move(questions.value);
  std::vector<std::string> ids;
  std::string joined;
  for (const auto& q : in->questions) {
    ids.push_back(q.id);
    joined += (joined.empty() ? "" : ",") + q.id;
  }
  if (!ids.empty()) {
    auto options = ExamCached<std::vector<domain::JawabanSoal>>(
        repo_, cache, "exam_cache_key_question_answer_by_question_ids" + joined, ctx,
        "[ID:1710926138] question's answer from cache",
        [&] { return repo_.JawabanSoalRepository->FindBySoalIds(ctx, ids); });
    if (!options.ok()) return util::Logged(ctx, "[ID:201222-4-027023]", options.err);
    in->options = std::move(options.value);
  }
  if (!e.competence_id.empty()) {
    auto items = repo_.CompetenceRepository->FindItemByCompetence(ctx, {e.competence_id});
    if (!items.ok()) return util::Logged(ctx, "[ID:201222-6-027023]", items.err);
    in->items = std::move(items.value);
  }
  return std::shared_ptr<const PaperInputs>(std::move(in));
}

// Stores a new paper in one transaction, once per participant and schedule
// whatever runs alongside, with paper codes no other paper of its bank or
// schedule holds.
domain::Result<bool> jawabanPesertaService::StorePaper(const domain::Context& ctx, const std::string& peserta_id,
                                                       const domain::SiswaUjian& su,
                                                       std::vector<domain::JawabanPeserta>& rows) {
  Gate::Guard place(paper_stores_);
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return tx.err;
  auto& jp = *repo_.JawabanPesertaRepository;
  if (auto err = jp.LockPaperTx(ctx, tx.value, peserta_id, su.jadwal_id)) return err;
  auto exists = jp.ExistsByPesertaIdAndJadwalIdTx(ctx, tx.value, peserta_id, su.jadwal_id);
  if (!exists.ok()) return exists.err;
  if (exists.value) return false;  // built by a call that ran alongside, or the part is empty
  bool coded = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.paper_code.has_value(); });
  // Once the schedule holds every code, no draw can find a free one and the
  // drawn codes stay: the papers of the schedule then need not queue on its
  // code lock one by one. What a paper found holds for a moment only, so a
  // code freed meanwhile is found again soon after.
  if (coded && !CodesExhausted(su.jadwal_id)) {
    bool exhausted = false;
    if (auto err = jp.LockPaperCodesTx(ctx, tx.value, su.banksoal_id, su.jadwal_id)) return err;
    // Usually none of the new codes is held: then nothing is drawn again
    // and the bank's and the schedule's codes need not be read.
    std::vector<std::string> mine;
    for (const auto& r : rows)
      if (r.paper_code) mine.push_back(*r.paper_code);
    auto held = jp.PaperCodesHeldTx(ctx, tx.value, su.banksoal_id, su.jadwal_id, mine);
    if (!held.ok()) return held.err;
    std::unordered_set<std::string> distinct(mine.begin(), mine.end());
    if (!held.value.empty() || distinct.size() < mine.size()) {
      auto of_bank = jp.PaperCodesByBanksoalIdTx(ctx, tx.value, su.banksoal_id);
      if (!of_bank.ok()) return of_bank.err;
      auto of_schedule = jp.PaperCodesByJadwalIdTx(ctx, tx.value, su.jadwal_id);
      if (!of_schedule.ok()) return of_schedule.err;
      const auto& sched = of_schedule.value;
      exhausted = std::all_of(AllPaperCodes().begin(), AllPaperCodes().end(),
                              [&](const auto& c) { return sched.count(c) > 0; });
      UniquePaperCodes(rows, std::move(of_bank.value), std::move(of_schedule.value));
    }
    NoteCodesExhausted(su.jadwal_id, exhausted);
  }
  if (auto err = jp.SaveAllTx(ctx, tx.value, rows)) return err;
  if (auto err = tx.value.Commit()) return err;
  return true;
}

bool jawabanPesertaService::CodesExhausted(const std::string& jadwal_id) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(exhausted_mu_);
  auto it = exhausted_.find(jadwal_id);
  if (it == exhausted_.end()) return false;
  if (now - it->second.seen < kCodesExhaustedLife) return true;
  // Gone stale: one paper looks again under the lock while the others still
  // trust it, so they do not queue behind that look; a look that never
  // reported back (it failed) is taken over after a while.
  if (it->second.looking != std::chrono::steady_clock::time_point{} &&
      now - it->second.looking < 10 * kCodesExhaustedLife)
    return true;
  it->second.looking = now;
  return false;
}

void jawabanPesertaService::NoteCodesExhausted(const std::string& jadwal_id, bool exhausted) {
  std::lock_guard lock(exhausted_mu_);
  if (exhausted)
    exhausted_[jadwal_id] = {std::chrono::steady_clock::now(), {}};
  else
    exhausted_.erase(jadwal_id);
}

// The clock: finishes the exam when its time is over, else writes the time
// left. A start that cannot be read counts as long past.
domain::Error jawabanPesertaService::RunClock(const domain::Context& ctx, const SheetExam& e, util::Time now,
                                              dto::DeltaRes& res) {
  const domain::SiswaUjian& su = e.su;
  const double elapsed =
      domain::WorkedSeconds(su, e.jadwal, now).value_or(std::numeric_limits<double>::infinity());
  const double lama = static_cast<double>(e.jadwal.lama);

  if (elapsed > lama) {
    if (!helper_.EvaluationHelper) {
      return util::Logged(ctx, "[ID:201222-11-027023]",
                          "no evaluation helper", domain::Error::New("exam finishing is not available"));
    }
    if (auto err = helper_.EvaluationHelper->FinishExam(ctx, su.id)) {
      return util::Logged(ctx, "[ID:201222-11-027023]", err);
    }
    res.finished = true;
    res.detail.sisa_waktu = su.sisa_waktu;
    return {};
  }
  res.detail.sisa_waktu = static_cast<std::int64_t>(std::trunc(lama - elapsed));
  auto written = repo_.SiswaUjianRepository->UpdateSisaWaktu(ctx, su.id, res.detail.sisa_waktu);
  if (!written.ok()) return util::Logged(ctx, "[ID:201222-1-037023]", written.err);
  // Finished by another request since the session was read: it stays finished.
  if (!written.value) {
    return util::Logged(ctx, "[ID:201222-1-037023]", "session no longer running", domain::ErrUjianNotFound);
  }
  return {};
}

// The answer: the bank's supporting material (stored paths as public URLs),
// the entries, the time left in a transition between parts (negative once it
// is over) and the header.
void jawabanPesertaService::Present(SheetExam& e, util::Time now, dto::DeltaRes& res) {
  util::Json supports = util::ParseJson(e.bank.supports.value_or(""));
  if (supports.is_array()) {
    for (const auto& s : supports) {
      dto::BanksoalSupportData d;
      if (!s.is_object() || !util::FromJson(s, d)) continue;
      if (d.type == "SP_REFERENCE" || d.type == "LT_DIRECT") d.value = helper_.StorageHelper->GetAssetURL(d.value);
      res.supports.push_back(std::move(d));
    }
  }

  res.answers = collection::NewDelta(std::move(e.sheet.rows), std::move(e.sheet.soals), std::move(e.sheet.options),
                                     e.setting.acak_opsi, *helper_.StorageHelper, cfg_.Server.ServerAssetURL)
                    ->Get();

  const domain::SiswaUjian& su = e.su;
  if (su.transition_state) {
    double now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
    res.detail.transition_wait = static_cast<std::int64_t>(
        std::trunc(static_cast<double>(su.transition_start + e.jadwal.transition_time) - now_s));
  }

  res.detail.allow_void = e.setting.allow_void;
  res.detail.last_part = su.last_part;
  res.detail.transition = su.transition_state;
  res.detail.total_part = e.total_part;
}

std::shared_ptr<JawabanPesertaService> NewJawabanPesertaService(container::Repository repo, container::Helper helper,
                                                                config::Config cfg) {
  return std::make_shared<jawabanPesertaService>(std::move(repo), std::move(helper), std::move(cfg));
}

}  // namespace service
