/*
 * Lists, creates, changes and deletes departments through the repository. Delete and Update read
 * the row first: an empty id in the result is how they recognise an unknown department, and that
 * case returns the not-found error without a log line. Repository failures are logged under an id
 * that tells the failing step, then returned.
 */
#include "service/jurusan.hpp"

#include "domain/errors.hpp"
#include "repository/jurusan.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace service {

domain::Error JurusanService::Delete(const domain::Context& ctx, const std::string& id) {
  auto found = repo_.JurusanRepository->FindById(ctx, id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201016-1-395123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  // Subjects keep their department ids as text; their list drops this one.
  if (auto err = repo_.JurusanRepository->DeleteById(ctx, found.value.id)) {
    return util::Logged(ctx, "[ID:201016-1-425123]", err);
  }
  return {};
}

domain::Result<std::vector<dto::JurusanData>> JurusanService::Select(const domain::Context& ctx) {
  auto rows = repo_.JurusanRepository->Find(ctx);
  if (!rows.ok()) return util::Logged(ctx, "[ID:201222-2-047023]", rows.err);
  std::vector<dto::JurusanData> out;
  out.reserve(rows.value.size());
  // Filled by position, so id, code and name must stay in the order in which the DTO declares
  // them.
  for (auto& j : rows.value) out.push_back({j.id, j.kode, j.nama});
  return out;
}

domain::Error JurusanService::Store(const domain::Context& ctx, const dto::JurusanReq& req) {
  domain::Jurusan j{util::NewUUID(), req.kode, req.name};
  if (auto err = repo_.JurusanRepository->Save(ctx, j)) return util::Logged(ctx, "[ID:201214-1-419023]", err);
  return {};
}

domain::Error JurusanService::Update(const domain::Context& ctx, const dto::JurusanReq& req) {
  auto found = repo_.JurusanRepository->FindById(ctx, req.id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201017-1-585123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  // Starting from the stored row keeps its id; just the name and the code are taken from the
  // request.
  auto j = found.value;
  j.nama = req.name;
  j.kode = req.kode;
  if (auto err = repo_.JurusanRepository->Update(ctx, j)) return util::Logged(ctx, "[ID:201017-2-585123]", err);
  return {};
}

}  // namespace service
