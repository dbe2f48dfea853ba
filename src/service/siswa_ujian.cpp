/*
 * Lists exam sessions with their participants, and resets or finishes sessions chosen by id. Reset
 * and Finish both end the pupils' logins through EndLogins, but Reset passes it the deletions to
 * run in the same transaction, while Finish ends one login at a time and then hands the session to
 * the evaluation helper. Reset also drops the cached session id that the pupil's own start call
 * reads.
 */
#include "service/siswa_ujian.hpp"

#include <map>

#include "component/cache.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/evaluate.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jawaban_peserta.hpp"
#include "repository/peserta.hpp"
#include "repository/siswa_ujian.hpp"
#include "service/auth_peserta.hpp"
#include "service/group_filtering.hpp"
#include "service/siswa_ujian_peserta.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {

domain::Result<dto::Pagination<SiswaUjianData>> SiswaUjianService::Index(const domain::Context& ctx,
                                                                          domain::QuerySiswaUjian q) {
  if (!q.GroupId.empty()) {
    if (auto err = groupFiltering(ctx, repo_, q.GroupId, "[ID:1725641177]")) {
      return util::Logged(ctx, "[ID:1725641192]", err);
    }
  }
  auto page = repo_.SiswaUjianRepository->Paginate(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201201-1-138023]", page.err);
  std::map<std::string, domain::Peserta> people;
  // One query fetches the participants of the whole page, and an empty page skips it. The map
  // joins them by id, so neither their order nor their number has to match the sessions.
  if (!page.value.data.empty()) {
    std::vector<std::string> ids;
    for (const auto& s : page.value.data) ids.push_back(s.peserta_id);
    auto found = repo_.PesertaRepository->FindByIds(ctx, ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:201201-1-168023]", found.err);
    for (auto& p : found.value) people[p.id] = std::move(p);
  }
  std::vector<SiswaUjianData> rows;
  rows.reserve(page.value.data.size());
  for (const auto& s : page.value.data) {
    SiswaUjianData d;
    d.id = s.id;
    d.mulai_ujian = s.mulai_ujian.value_or("");
    d.mulai_ujian_shadow = s.mulai_ujian_shadow.value_or("");
    d.selesai_ujian = s.selesai_ujian.value_or("");
    d.sisa_waktu = s.sisa_waktu;
    d.status_ujian = s.status_ujian;
    // A session whose participant was not found stays in the list with an empty participant.
    if (auto it = people.find(s.peserta_id); it != people.end()) {
      d.peserta = dto::PesertaView(it->second);
    }
    rows.push_back(std::move(d));
  }
  return page.value.WithData(std::move(rows));
}

domain::Error SiswaUjianService::Reset(const domain::Context& ctx, const std::vector<std::string>& ids) {
  auto sessions = repo_.SiswaUjianRepository->FindByIds(ctx, ids);
  if (!sessions.ok()) return util::Logged(ctx, "[ID:201212-1-548023]", sessions.err);
  if (sessions.value.empty()) return {};
  std::vector<std::string> peserta_ids;
  for (const auto& s : sessions.value) peserta_ids.push_back(s.peserta_id);

  auto err = EndLogins(ctx, repo_, peserta_ids, [&](db::Tx& tx) -> domain::Error {
    for (const auto& s : sessions.value) {
      if (auto e = repo_.HasilUjianRepository->DeleteByUjianIdTx(ctx, tx, s.id)) {
        return util::Logged(ctx, "[ID:201212-1-598023]", e);
      }
      // Answers are found by bank, participant and schedule rather than by session id, so these
      // values are taken from the session rows read before the transaction.
      if (auto e = repo_.JawabanPesertaRepository->DeleteByBanksoalAndPesertaAndJadwalTx(tx, s.banksoal_id,
                                                                                        s.peserta_id, s.jadwal_id)) {
        return util::Logged(ctx, "[ID:201213-1-038023]", e);
      }
      if (auto e = repo_.SiswaUjianRepository->DeleteByIdTx(tx, s.id)) {
        return util::Logged(ctx, "[ID:201213-1-058023]", e);
      }
    }
    return {};
  });
  if (err) return util::Logged(ctx, "[ID:201212-1-578023]", err);
  // The cache is cleared only after the deletions succeeded. A failure here is just a warning,
  // because the reset itself can no longer be undone.
  for (const auto& id : peserta_ids)
    if (auto e = repo_.CacheGeneralRepository->Delete(UjianIdCacheKey(id)))
      util::Warn(ctx, "[ID:201213-2-058023] " + e.Text());
  return {};
}

domain::Error SiswaUjianService::Finish(const domain::Context& ctx, const std::vector<std::string>& ids) {
  domain::Error failed;
  for (const auto& id : ids) {
    auto s = repo_.SiswaUjianRepository->FindById(ctx, id);
    if (!s.ok()) return util::Logged(ctx, "[ID:201213-1-578023]", s.err);
    if (s.value.id.empty()) return util::Logged(ctx, "[ID:201213-2-578023]", "", domain::ErrUjianNotFound);
    // Sessions that are merely enrolled or already finished are skipped without an error.
    if (s.value.status_ujian != domain::kUjianRunning) continue;
    // The login ends before the evaluation begins. A failure here stops the walk, unlike a failed
    // evaluation.
    if (auto err = EndLogins(ctx, repo_, {s.value.peserta_id})) return util::Logged(ctx, "[ID:201214-2-018023]", err);
    if (auto err = help_.EvaluationHelper->FinishExam(ctx, s.value.id)) {
      util::Error(ctx, "[ID:201213-3-578023]", err.Text());
      // Only the first failure is kept: if A and B fail and C succeeds, C is finished and A's
      // error is returned.
      if (!failed) failed = err;  // the other sessions are still finished
    }
  }
  return failed;
}

}  // namespace service
