// The automatic block of a participant whose exam client lost focus too often.
#include "component/cache.hpp"
#include "component/db.hpp"
#include "repository/device.hpp"
#include "repository/peserta.hpp"
#include "service/auth_peserta.hpp"
#include "util/log.hpp"

namespace service {

domain::Result<CounterBlockOutcome> AuthPesertaService::CounterBlock(const domain::Context& ctx, db::Tx& tx,
                                                                     const std::string& peserta_id) {
  auto blocked = repo_.PesertaRepository->BlockTx(ctx, tx, peserta_id, kFocusBlockReason);
  if (!blocked.ok()) return util::Logged(ctx, "[ID:201014-2-454123]", blocked.err);
  util::Info(ctx, "void-peserta-id :" + peserta_id);
  if (auto err = repo_.DeviceRepository->VoidByPesertaIdTx(ctx, tx, peserta_id)) {
    return util::Logged(ctx, "[ID:201212-1-395123]", err);
  }
  return CounterBlockOutcome{kFocusBlockReason, blocked.value.api_token};
}

void AuthPesertaService::ForgetLogin(const domain::Context& ctx, const std::optional<std::string>& api_token) {
  if (!api_token || api_token->empty()) return;
  if (auto err = repo_.CacheGeneralRepository->Delete(PesertaCacheKey(*api_token)))
    util::Warn(ctx, "[ID:201014-3-454123] " + err.Text());
}

}  // namespace service
