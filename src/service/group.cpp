/*
 * Manages a two-level tree kept as flat rows, where a sub-group carries the id of its parent and a
 * top group has none. The listing methods read the rows once and, for the tree, nest them in
 * memory. Creating builds the rows first and hands them over in a single SaveAll. Deleting gathers
 * the ids of the group and its sub-groups, then removes groups and memberships under one
 * transaction that ends with Commit.
 */
#include "service/group.hpp"

#include <unordered_map>

#include "component/db.hpp"
#include "domain/errors.hpp"
#include "repository/group.hpp"
#include "repository/group_member.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {

domain::Result<std::vector<dto::GroupData>> GroupService::Select(const domain::Context& ctx) {
  auto rows = repo_.GroupRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201221-6-587023]", rows.err);
  std::vector<dto::GroupData> out;
  out.reserve(rows.value.size());
  for (const auto& g : rows.value) out.push_back({g.id, g.name});
  return out;
}

domain::Result<std::vector<dto::GroupDataView1>> GroupService::Index(const domain::Context& ctx) {
  auto rows = repo_.GroupRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201209-1-379023]", rows.err);
  // These pointers refer to elements of rows.value, which must therefore stay alive and unchanged
  // until the last loop is done.
  std::vector<const domain::Group*> tops;
  std::unordered_map<std::string, std::vector<dto::GroupData>> children;
  for (const auto& g : rows.value) {
    if (g.IsTop()) tops.push_back(&g);
    else children[*g.parent_id].push_back({g.id, g.name});
  }
  // A sub-group whose parent is missing or itself a sub-group is in no tree.
  std::vector<dto::GroupDataView1> out;
  out.reserve(tops.size());
  for (const auto* g : tops) {
    dto::GroupDataView1 v{g->id, g->name, {}};
    if (auto it = children.find(g->id); it != children.end()) v.child = it->second;
    out.push_back(std::move(v));
  }
  return out;
}

domain::Error GroupService::Store(const domain::Context& ctx, const dto::GroupReq& req) {
  std::vector<domain::Group> rows;
  domain::Group g;
  g.id = util::NewUUID();
  g.name = req.name;
  g.created_at = util::Now();
  if (!req.parent_id.empty()) {
    g.parent_id = req.parent_id;  // one sub-group; "children" is not read
    rows.push_back(std::move(g));
  } else {
    // The id is copied out first because the move on the next line leaves g unusable as a source
    // for the children's parent_id.
    const std::string top = g.id;
    rows.push_back(std::move(g));
    for (const auto& name : req.children) {
      domain::Group c;
      c.id = util::NewUUID();
      c.parent_id = top;
      c.name = name;
      c.created_at = util::Now();
      rows.push_back(std::move(c));
    }
  }
  if (auto err = repo_.GroupRepository->SaveAll(ctx, rows)) return util::Logged(ctx, "[ID:201210-1-029023]", err);
  return {};
}

domain::Error GroupService::Update(const domain::Context& ctx, const dto::GroupReq& req) {
  auto found = repo_.GroupRepository->FindById(ctx, req.Id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201010-1-535123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  auto g = found.value;
  g.name = req.name;
  if (auto err = repo_.GroupRepository->Update(ctx, g)) return util::Logged(ctx, "[ID:201010-1-565123]", err);
  return {};
}

domain::Error GroupService::Delete(const domain::Context& ctx, const std::string& id) {
  auto found = repo_.GroupRepository->FindById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201010-1-285123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;

  auto tx = repo_.DbRepository->Begin(ctx);
  if (!tx.ok()) return tx.err;
  // The list starts with the group itself, so a sub-group gives one id and a top group with two
  // sub-groups gives three. Both deletes below use this same list, and a failure in either returns
  // before Commit is reached.
  std::vector<std::string> ids{found.value.id};
  if (found.value.IsTop()) {
    auto subs = repo_.GroupRepository->FindByParentId(ctx, found.value.id);
    if (!subs.ok()) return util::Logged(ctx, "[ID:201010-1-405123]", subs.err);
    for (const auto& s : subs.value) ids.push_back(s.id);
  }
  if (auto err = repo_.GroupRepository->DeleteByIdsTx(ctx, tx.value, ids)) {
    return util::Logged(ctx, "[ID:201010-1-365123]", err);
  }
  if (auto err = repo_.GroupMemberRepository->DeleteByGroupIdsTx(ctx, tx.value, ids)) {
    return util::Logged(ctx, "[ID:201010-1-415123]", err);
  }
  return tx.value.Commit();
}

}  // namespace service
