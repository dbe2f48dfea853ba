#pragma once
// The answer-sheet service's state, shared by its two source files: delivery
// (jawaban_peserta.cpp) and the participant's writes (jawaban_peserta_submit.cpp).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "domain/banksoal.hpp"
#include "domain/competence_item.hpp"
#include "domain/jadwal.hpp"
#include "domain/jawaban_peserta.hpp"
#include "domain/jawaban_soal.hpp"
#include "domain/siswa_ujian.hpp"
#include "domain/soal.hpp"
#include "repository/jawaban_peserta.hpp"
#include "service/jawaban_peserta.hpp"
#include "service/key_lock.hpp"
#include "util/time.hpp"

namespace service {

// Seconds after the end of an exam during which writes are still taken, for
// answers that were on their way when the time ran out.
inline constexpr std::int64_t kAnswerGraceSeconds = 15;

// Essay photos: at most this many on one answer. Each pupil decodes one at a
// time; the decode budget orders them among the process's other decodes.
inline constexpr std::size_t kMaxEssayPhotos = 10;

// Banks whose paper inputs are kept in memory at once; past it the copies
// are dropped and read again as papers need them.
inline constexpr std::size_t kPaperInputsKept = 64;

// New papers stored at once. Forty-row inserts that run side by side meet on
// the same index pages of the answer table (one bank, one schedule, forty
// questions): at 64 at once the database stores a third of what it does at
// eight, and every other route waits for its pooled connections meanwhile. A
// paper waiting here holds a worker but no connection, and is never refused.
inline std::size_t PaperStorePlaces() { return std::max(4u, std::thread::hardware_concurrency()); }

class jawabanPesertaService final : public JawabanPesertaService {
 public:
  jawabanPesertaService(container::Repository repo, container::Helper helper, config::Config cfg)
      : repo_(std::move(repo)), helper_(std::move(helper)), cfg_(std::move(cfg)) {}

  domain::Result<dto::DeltaRes> Index(const domain::Context& ctx) override;
  domain::Error Store(const domain::Context& ctx, const std::string& id, const std::string& jawab) override;
  domain::Error Doubt(const domain::Context& ctx, const std::string& id, bool ragu) override;
  domain::Result<dto::UploadAnswerRes> Upload(const domain::Context& ctx, const std::string& id,
                                              const std::string& base64) override;

 private:
  // What a delivery reads of the running exam before it answers.
  struct SheetExam {
    domain::SiswaUjian su;
    repository::SheetPart sheet;  // the current part
    domain::Jadwal jadwal;
    domain::JadwalSetting setting;
    domain::Banksoal bank;
    std::string competence_id;
    std::int64_t total_part = 1;
  };
  domain::Result<SheetExam> RunningExam(const domain::Context& ctx, const std::string& peserta_id);
  domain::Error BuildPaper(const domain::Context& ctx, const std::string& peserta_id, SheetExam& e);
  // What a bank's new papers are built from, as read when the bank's
  // paper-input counter stood at `version` (or later); shared read-only.
  struct PaperInputs {
    std::int64_t version = 0;
    std::vector<domain::Soal> questions;
    std::vector<domain::JawabanSoal> options;
    std::vector<domain::CompetenceItem> items;
  };
  // The kept copy while the database's counter still matches it, else a
  // fresh read, which is then kept.
  domain::Result<std::shared_ptr<const PaperInputs>> CurrentPaperInputs(const domain::Context& ctx,
                                                                        const SheetExam& e);
  domain::Result<std::shared_ptr<const PaperInputs>> ReadPaperInputs(const domain::Context& ctx, const SheetExam& e,
                                                                     std::int64_t version);
  bool PaperInputsCounted(const domain::Context& ctx);
  // True when this call stored `rows`; false when the schedule already held a
  // row of the participant's.
  domain::Result<bool> StorePaper(const domain::Context& ctx, const std::string& peserta_id,
                                  const domain::SiswaUjian& su, std::vector<domain::JawabanPeserta>& rows);
  // Whether a paper of the schedule found every paper code held by the
  // schedule a moment ago; see StorePaper. Note: what a paper that looked
  // under the code lock found.
  bool CodesExhausted(const std::string& jadwal_id);
  void NoteCodesExhausted(const std::string& jadwal_id, bool exhausted);
  domain::Error RunClock(const domain::Context& ctx, const SheetExam& e, util::Time now, dto::DeltaRes& res);
  void Present(SheetExam& e, util::Time now, dto::DeltaRes& res);

  // The stored photo's path; one photo of a pupil at a time.
  domain::Result<std::string> StorePhoto(const domain::Context& ctx, const std::string& peserta_id,
                                         const std::string& base64);

  container::Repository repo_;
  container::Helper helper_;
  config::Config cfg_;
  KeyLock locks_;      // "delta:" and "photo:" + participant id
  Gate paper_stores_{PaperStorePlaces(), std::numeric_limits<std::size_t>::max()};
  std::mutex exhausted_mu_;
  struct Exhausted {
    std::chrono::steady_clock::time_point seen;     // when a paper found it so
    std::chrono::steady_clock::time_point looking;  // when a paper went to look again (zero: none)
  };
  std::unordered_map<std::string, Exhausted> exhausted_;  // by schedule
  std::atomic<int> inputs_counted_{-1};  // -1 not asked yet, else whether the database counts
  std::mutex inputs_mu_;
  // By bank, question order and blueprint: the three decide what is read.
  std::unordered_map<std::string, std::shared_ptr<const PaperInputs>> inputs_;
};

}  // namespace service
