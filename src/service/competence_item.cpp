/*
 * Adds, edits, removes and reorders the items of a blueprint. Each operation first reads the row
 * it depends on and answers ErrDataNotFound when that row comes back with an empty id. Content and
 * position are kept apart: Store assigns an index once, Update leaves it alone, and SwitchIndex
 * exchanges two of them inside a transaction.
 */
#include "service/competence_item.hpp"

#include <algorithm>

#include "component/db.hpp"
#include "domain/errors.hpp"
#include "repository/competence.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {

// Shared by Store and Update. It leaves the item's id, blueprint, index and times alone, so the
// callers decide those.
void ApplyContent(domain::CompetenceItem& i, const dto::CompetenceItemReq& req) {
  i.tipe_soal = req.tipe_soal;
  i.total_soal = req.total_soal;
  i.code = req.code;
  i.point = req.point;
  i.part = req.part;
  i.wrong_point = req.wrong_point;
  i.name = req.name;
  i.description = req.description;
}

}  // namespace

domain::Error CompetenceItemService::Store(const domain::Context& ctx, const dto::CompetenceItemReq& req) {
  // The blueprint must exist before an item is attached to it; its stored id, not the request's,
  // is used from here on.
  auto found = repo_.CompetenceRepository->FindById(ctx, req.competence_id);
  if (!found.ok()) return util::Logged(ctx, "[ID:B04N]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;

  // A failed read counts as a blueprint without items.
  std::int64_t index = 0;
  auto items = repo_.CompetenceRepository->FindItemByCompetence(ctx, {found.value.id});
  if (items.ok() && !items.value.empty()) {
    // The highest index is searched for because the list may have gaps after deletions: indexes 0,
    // 1 and 4 give 5, where counting the items would give 3.
    auto top = std::max_element(items.value.begin(), items.value.end(),
                                [](const auto& a, const auto& b) { return a.index < b.index; });
    index = top->index + 1;
  }

  auto now = util::Now();
  domain::CompetenceItem i;
  i.id = util::NewUUID();
  i.competence_id = found.value.id;
  ApplyContent(i, req);
  i.index = index;
  i.created_at = now;
  i.updated_at = now;
  if (auto err = repo_.CompetenceRepository->SaveItem(ctx, i)) return util::Logged(ctx, "[ID:201221-1-557023]", err);
  return {};
}

domain::Error CompetenceItemService::Update(const domain::Context& ctx, const dto::CompetenceItemReq& req) {
  auto found = repo_.CompetenceRepository->FindItemById(ctx, req.id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201016-1-468123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  // Working on a copy of the stored row carries its blueprint, index and creation time into the
  // write.
  auto i = found.value;
  ApplyContent(i, req);
  i.updated_at = util::Now();
  if (auto err = repo_.CompetenceRepository->UpdateItem(ctx, i)) return util::Logged(ctx, "[ID:201016-1-478123]", err);
  return {};
}

domain::Error CompetenceItemService::Delete(const domain::Context& ctx, const std::string& id) {
  auto found = repo_.CompetenceRepository->FindItemById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201016-1-498123]", found.err);
  // Deleting an unknown item is reported as not found, not as a success.
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  if (auto err = repo_.CompetenceRepository->DeleteItemById(ctx, found.value.id)) {
    return util::Logged(ctx, "[ID:201016-1-528123]", err);
  }
  return {};
}

domain::Error CompetenceItemService::SwitchIndex(const domain::Context& ctx, const std::string& src,
                                                 const std::string& dst) {
  // One query fetches both rows, in no assumed order, so each is looked up by its id below.
  auto rows = repo_.CompetenceRepository->FindItemByIds(ctx, {src, dst});
  if (!rows.ok()) return util::Logged(ctx, "[ID:1710842365]", rows.err);
  // Also covers a source equal to the destination: one row only.
  auto s = std::find_if(rows.value.begin(), rows.value.end(), [&](const auto& i) { return i.id == src; });
  auto d = std::find_if(rows.value.begin(), rows.value.end(), [&](const auto& i) { return i.id == dst; });
  // This check must come before the iterators are dereferenced, as either may be the end of the
  // list.
  if (rows.value.size() < 2 || s == rows.value.end() || d == rows.value.end()) return domain::ErrDataNotFound;

  auto source = *s;
  auto destination = *d;
  // Only the copies change here: items at 3 and 7 become 7 and 3, and nothing is stored until the
  // writes below.
  std::swap(source.index, destination.index);

  // Both writes in one transaction, so a failure cannot leave two items on
  // the same index.
  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return util::Logged(ctx, "[ID:1710842644]", tx.err);
  if (auto err = repo_.CompetenceRepository->UpdateItemTx(ctx, tx.value, source)) {
    return util::Logged(ctx, "[ID:1710842654]", err);
  }
  if (auto err = repo_.CompetenceRepository->UpdateItemTx(ctx, tx.value, destination)) {
    return util::Logged(ctx, "[ID:1710842664]", err);
  }
  // The swap takes effect here; a failure in either write returns earlier, without a commit.
  if (auto err = tx.value.Commit()) return util::Logged(ctx, "[ID:1710842674]", err);
  return {};
}

}  // namespace service
