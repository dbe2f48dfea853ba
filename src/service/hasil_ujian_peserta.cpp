/*
 * Lists one participant's results by joining them in memory with their schedules. The results are
 * read first, their distinct schedule ids are fetched in one call, and a map by id then decides
 * for each result whether it is shown and under which alias. A failure of either read is logged
 * and returned in place of a list.
 */
#include "service/hasil_ujian_peserta.hpp"

#include <unordered_map>

#include "collection/collection.hpp"
#include "collection/hasil_ujian.hpp"
#include "container/container.hpp"
#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "util/log.hpp"

namespace service {

namespace {

class hasilUjianPesertaService final : public HasilUjianPesertaService {
 public:
  explicit hasilUjianPesertaService(const container::Repository& repo) : repo_(repo) {}
  domain::Result<std::vector<HasilUjianShort>> Index(const domain::Context& ctx,
                                                     const std::string& peserta_id) override;

 private:
  container::Repository repo_;
};

domain::Result<std::vector<HasilUjianShort>> hasilUjianPesertaService::Index(const domain::Context& ctx,
                                                                             const std::string& peserta_id) {
  auto results = repo_.HasilUjianRepository->FindByPesertaIds(ctx, {peserta_id});
  if (!results.ok()) return util::Logged(ctx, "[ID:201014-1-043123]", results.err);
  const auto jadwal_ids = collection::Collection(results.value).GetUniqueString(collection::hasil_ujian::GetJadwalId);

  std::unordered_map<std::string, domain::Jadwal> jadwals;
  if (!jadwal_ids.empty()) {
    auto found = repo_.JadwalRepository->FindByIds(ctx, jadwal_ids);
    if (!found.ok()) return util::Logged(ctx, "[ID:201014-1-083123]", found.err);
    // std::move(j) is only a cast, so j.id is still intact when it is used as the key; the
    // assignment empties j afterwards.
    for (auto& j : found.value) jadwals[j.id] = std::move(j);
  }

  std::vector<HasilUjianShort> out;
  for (const auto& h : results.value) {
    auto j = jadwals.find(h.jadwal_id);
    // With results of schedules A (view_result on), B (off) and C (not found), only A's line comes
    // out.
    if (j == jadwals.end() || !j->second.view_result) continue;
    out.push_back({h.id, j->second.alias, h.check_point});
  }
  return out;
}

}  // namespace

std::shared_ptr<HasilUjianPesertaService> NewHasilUjianPesertaService(const container::Repository& repo) {
  return std::make_shared<hasilUjianPesertaService>(repo);
}

}  // namespace service
