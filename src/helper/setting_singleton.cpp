/*
 * Copies setting rows from the repository into the general cache and answers reads from that cache
 * alone, so a changed row shows in Get only after Load or Reload. Writers and reader build the
 * cache key through one function.
 */
#include "helper/setting_singleton.hpp"

#include "component/cache.hpp"
#include "repository/setting.hpp"
#include "util/log.hpp"

namespace helper {
namespace {
std::string Key(const std::string& code) { return "zub-setting:" + code; }
}  // namespace

domain::Error SettingSingletonHelper::Load(const domain::Context& ctx) {
  auto rows = repo_.SettingRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:1712499768]", rows.err);
  for (const auto& s : rows.value) repo_.CacheGeneralRepository->Set(Key(s.code), s.value, std::chrono::seconds(-1));
  return {};
}

domain::Error SettingSingletonHelper::Reload(const domain::Context& ctx, const std::string& code) {
  auto row = repo_.SettingRepository->FindByCode(ctx, code);
  if (!row.ok()) return util::Logged(ctx, "[ID:1712499768]", row.err);
  if (row.value.code.empty()) return {};
  return repo_.CacheGeneralRepository->Set(Key(row.value.code), row.value.value, std::chrono::seconds(-1));
}

std::string SettingSingletonHelper::Get(const domain::Context&, const std::string& code) {
  auto v = repo_.CacheGeneralRepository->Get(Key(code));
  // A failed cache read gives the same empty text as a setting whose value is empty; callers
  // cannot tell them apart.
  return v.ok() ? v.value : std::string();
}

}  // namespace helper
