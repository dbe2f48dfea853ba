#include "service/auth_peserta.hpp"

#include "component/cache.hpp"
#include "dto/auth.hpp"
#include "helper/storage.hpp"
#include "repository/peserta.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {

domain::PesertaData AuthPesertaService::ValidateToken(const domain::Context& ctx, const std::string& token) {
  const std::string hash = util::GetHash(token);
  const std::string key = PesertaCacheKey(hash);
  auto hit = repo_.CacheGeneralRepository->Get(key);
  if (hit.ok()) {
    domain::PesertaData p;
    if (dto::PesertaDataFromJson(hit.value, p)) return p;
  }
  auto found = repo_.PesertaRepository->FindByToken(ctx, hash);
  if (!found.ok()) {
    util::Error(ctx, "[ID:201221-2-517023]", found.err.Text());
    return {};
  }
  if (found.value.id.empty()) return {};
  domain::PesertaData p;
  p.id = found.value.id;
  p.name = found.value.nama;
  p.no_ujian = found.value.no_ujian;
  if (found.value.ava && !found.value.ava->empty()) p.ava = helper_.StorageHelper->GetAssetURL(*found.value.ava);
  p.status = 0;
  if (auto err = repo_.CacheGeneralRepository->Set(key, util::Dump(dto::PesertaDataJson(p)), std::chrono::seconds(-1))) {
    util::Error(ctx, "[ID:201221-3-517023]", err.Text());
    return {};
  }
  return p;
}

}  // namespace service
