// Ending pupils' logins: the automatic block of a participant whose exam
// client lost focus too often, and the end of a login by any other action.
#include "component/cache.hpp"
#include "component/db.hpp"
#include "component/login_ends.hpp"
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

void ForgetLogin(const domain::Context& ctx, const container::Repository& repo,
                 const std::optional<std::string>& api_token) {
  if (!api_token || api_token->empty()) return;
  if (auto err = repo.CacheGeneralRepository->Delete(PesertaCacheKey(*api_token)))
    util::Warn(ctx, "[ID:201014-3-454123] " + err.Text());
}

void LoginsEnded(const container::Repository& repo, const std::vector<std::string>& peserta_ids) {
  if (repo.LoginEnds) repo.LoginEnds->Ended(peserta_ids);
}

domain::Error EndLogins(const domain::Context& ctx, const container::Repository& repo,
                        const std::vector<std::string>& peserta_ids,
                        const std::function<domain::Error(db::Tx&)>& also) {
  auto tx = repo.DbRepository->Begin(ctx);
  if (!tx.ok()) return tx.err;
  auto held = repo.PesertaRepository->EndLoginsTx(ctx, tx.value, peserta_ids);
  if (!held.ok()) return held.err;
  if (also) {
    if (auto err = also(tx.value)) return err;
  }
  if (auto err = tx.value.Commit()) return err;
  // Only after the commit: a request in between would cache the login again.
  for (const auto& hash : held.value) ForgetLogin(ctx, repo, hash);
  LoginsEnded(repo, peserta_ids);
  return {};
}

}  // namespace service
