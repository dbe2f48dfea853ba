/*
 * Keeps the list of participants enrolled in an exam schedule: reads it, adds to it by exam number
 * and removes from it. Reading and adding first look the schedule up, then join enrolment rows
 * with participant records. Removal goes straight to the rows by id. Repository failures are
 * logged under a fixed tag and returned.
 */
#include "service/jadwal_peserta_master.hpp"

#include <algorithm>
#include <map>

#include "domain/errors.hpp"
#include "repository/jadwal.hpp"
#include "repository/peserta.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "dto/peserta.hpp"

namespace service {

domain::Result<std::vector<dto::JadwalPesertaMasterData>> JadwalPesertaMasterService::Index(
    const domain::Context& ctx, const std::string& jadwal_id) {
  std::vector<dto::JadwalPesertaMasterData> out;
  auto jadwal = repo_.JadwalRepository->FindById(ctx, jadwal_id);
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:20112-164223]", jadwal.err);
  // An unknown schedule gives an empty list here, while Store refuses it with ErrDataNotFound.
  if (jadwal.value.id.empty()) return out;
  auto rows = repo_.JadwalPesertaRepository->FindByJadwalIds(ctx, {jadwal.value.id});
  if (!rows.ok()) return util::Logged(ctx, "[ID:20112-174223]", rows.err);
  if (rows.value.empty()) return out;
  std::map<std::string, std::string> row_of;  // participant id -> row id
  std::vector<std::string> ids;
  // The first row of a participant wins; a repeated one adds neither a second id to look up nor a
  // second entry.
  for (auto& r : rows.value)
    if (row_of.emplace(r.peserta_id, r.id).second) ids.push_back(r.peserta_id);
  auto pesertas = repo_.PesertaRepository->FindByIds(ctx, ids);
  if (!pesertas.ok()) return util::Logged(ctx, "[ID:20112-194223]", pesertas.err);
  auto& list = pesertas.value;
  // Newest participants come first; one without a creation time counts as the epoch and sinks to
  // the end, and ties keep the order read.
  std::stable_sort(list.begin(), list.end(), [](const domain::Peserta& a, const domain::Peserta& b) {
    return a.created_at.value_or(util::Time{}) > b.created_at.value_or(util::Time{});
  });
  for (auto& p : list) out.push_back({row_of[p.id], dto::PesertaView(p, p.ava.value_or(""))});
  return out;
}

domain::Error JadwalPesertaMasterService::Store(const domain::Context& ctx, const std::string& jadwal_id,
                                                const std::vector<std::string>& no_ujian) {
  auto jadwal = repo_.JadwalRepository->FindById(ctx, jadwal_id);
  if (!jadwal.ok()) return util::Logged(ctx, "[ID:201116-1-105223]", jadwal.err);
  if (jadwal.value.id.empty()) return domain::ErrDataNotFound;
  if (no_ujian.empty()) return {};
  auto pesertas = repo_.PesertaRepository->FindByNoUjians(ctx, no_ujian);
  if (!pesertas.ok()) return util::Logged(ctx, "[ID:201116-1-115223]", pesertas.err);
  std::vector<domain::JadwalPeserta> rows;
  // Rows are only collected here and saved after the loop, so one participant already listed
  // refuses the whole batch: if the second of three is listed, the first is not stored either.
  for (auto& p : pesertas.value) {
    auto listed = repo_.JadwalPesertaRepository->FindByJadwalAndPeserta(ctx, jadwal.value.id, p.id);
    if (!listed.ok()) return util::Logged(ctx, "[ID:201116-1-105223]", listed.err);
    if (!listed.value.id.empty()) return domain::Error::New("peserta [" + p.no_ujian + "] telah ada di jadwal ujian");
    rows.push_back({util::NewUUID(), jadwal.value.id, p.id});
  }
  // No participant found for the numbers counts as success, with nothing written.
  if (rows.empty()) return {};
  if (auto err = repo_.JadwalPesertaRepository->SaveAll(ctx, rows)) {
    return util::Logged(ctx, "[ID:201116-1-165223]", err);
  }
  return {};
}

domain::Error JadwalPesertaMasterService::Delete(const domain::Context& ctx, const std::vector<std::string>& ids) {
  if (auto err = repo_.JadwalPesertaRepository->DeleteByIds(ctx, ids)) {
    return util::Logged(ctx, "[ID:201116-1-355223]", err);
  }
  return {};
}

}  // namespace service
