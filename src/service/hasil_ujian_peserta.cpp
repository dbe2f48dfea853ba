#include "service/hasil_ujian_peserta.hpp"

#include <unordered_map>
#include <unordered_set>

#include "repository/hasil_ujian.hpp"
#include "repository/jadwal.hpp"
#include "util/log.hpp"

namespace service {

domain::Result<std::vector<dto::HasilUjianShort>> HasilUjianPesertaService::Index(const domain::Context& ctx,
                                                                                  const std::string& peserta_id) {
  auto results = repo_.HasilUjianRepository->FindByPesertaIds(ctx, {peserta_id});
  if (!results.ok()) {
    util::Error(ctx, "[ID:201014-1-043123]", results.err.Text());
    return results.err;
  }
  std::vector<std::string> jadwal_ids;
  std::unordered_set<std::string> seen;
  for (const auto& h : results.value)
    if (seen.insert(repository::hasil_ujian::GetJadwalId(h)).second) jadwal_ids.push_back(h.jadwal_id);

  std::unordered_map<std::string, domain::Jadwal> jadwals;
  if (!jadwal_ids.empty()) {
    auto found = repo_.JadwalRepository->FindByIds(ctx, jadwal_ids);
    if (!found.ok()) {
      util::Error(ctx, "[ID:201014-1-083123]", found.err.Text());
      return found.err;
    }
    for (auto& j : found.value) jadwals[j.id] = std::move(j);
  }

  std::vector<dto::HasilUjianShort> out;
  for (const auto& h : results.value) {
    auto j = jadwals.find(h.jadwal_id);
    if (j == jadwals.end() || !j->second.view_result) continue;
    out.push_back({h.id, j->second.alias, h.check_point});
  }
  return out;
}

}  // namespace service
