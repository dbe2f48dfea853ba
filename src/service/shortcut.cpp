/*
 * Stores, removes and lists shortcuts, taking the user id from the request context and never from
 * the request body. An icon is written to storage before its row is saved, and the row keeps just
 * the path, which the listing turns into an asset URL.
 */
#include "service/shortcut.hpp"

#include "helper/storage.hpp"
#include "repository/shortcut.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {

domain::Error ShortcutService::Create(const domain::Context& ctx, const ShortcutRequest& req) {
  domain::Shortcut s;
  s.user_id = domain::GetUserValueInterface(ctx).id;
  s.id = util::NewULID();
  s.name = req.name;
  s.destination = req.destination;
  if (!req.icon64.empty()) {
    auto path = helper_.StorageHelper->StoreBase64Image(ctx, "shortcut-icons", req.icon64);
    if (!path.ok()) return util::Logged(ctx, "[ID:EWBEWQYTC9]", path.err);
    s.icon = path.value;
  }
  // Without an icon the guard gets an empty path. Keep must follow the successful save, since
  // until then no row refers to the file.
  helper::StoredFile stored(*helper_.StorageHelper, s.icon ? *s.icon : std::string());
  if (auto err = repo_.ShortcutRepository->Save(ctx, s)) return util::Logged(ctx, "[ID:9FPBCJ0D0P]", err);
  stored.Keep();
  return {};
}

domain::Error ShortcutService::Delete(const domain::Context& ctx, const std::string& id) {
  auto user_id = domain::GetUserValueInterface(ctx).id;
  // The owner is part of the condition, so knowing another user's shortcut id is not enough to
  // delete it.
  if (auto err = repo_.ShortcutRepository->DeleteByIdAndUserId(ctx, id, user_id)) {
    return util::Logged(ctx, "[ID:2EXEFG7T2K]", err);
  }
  return {};
}

domain::Result<std::vector<ShortcutData>> ShortcutService::Index(const domain::Context& ctx) {
  auto rows = repo_.ShortcutRepository->FindByUserId(ctx, domain::GetUserValueInterface(ctx).id);
  if (!rows.ok()) return util::Logged(ctx, "[ID:ZL1YS9SFFG]", rows.err);
  std::vector<ShortcutData> out;
  out.reserve(rows.value.size());
  for (const auto& r : rows.value)
    out.push_back({r.id, r.name, r.destination, r.icon ? helper_.StorageHelper->GetAssetURL(*r.icon) : ""});
  return out;
}

}  // namespace service
