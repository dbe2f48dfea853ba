/*
 * Lists participants and changes them, with rows in the repository, photos in the storage helper
 * and cached logins handled by the shared login functions. The three lists apply the group rule
 * before they query. Create and update check the exam number, then store the picture, then write
 * the row, and remove the new picture if that write fails. Deletion, update and new passwords hand
 * their write to EndLogins as a callback, while activation and blocking get the affected tokens
 * from the repository and forget them one by one.
 */
#include "service/peserta.hpp"


#include <ctime>
#include <unordered_map>

#include "collection/collection.hpp"
#include "component/cache.hpp"
#include "component/db.hpp"
#include "domain/errors.hpp"
#include "helper/storage.hpp"
#include "util/local_time.hpp"
#include "repository/agama.hpp"
#include "repository/jurusan.hpp"
#include "repository/peserta.hpp"
#include "service/auth_peserta.hpp"
#include "service/group_filtering.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {
namespace {

// Storage folder for photos sent with a single create or update.
constexpr std::string_view kPhotoFolder = "zub-photo-student";
// Where the group rule logs a failed read for the participant lists.
constexpr std::string_view kGroupLoc = "[ID:201123-1-451223]";

}  // namespace

domain::Error ErrNoUjianUsed(const std::string& no_ujian) {
  return domain::Error::New("No ujian [" + no_ujian + "] sudah digunakan");
}

domain::Error PesertaService::CheckNoUjianFree(const domain::Context& ctx, const std::string& no_ujian,
                                               const std::string& self_id, std::string_view loc_id) {
  // No holder comes back as an ok result with an empty id. The holder may also be the participant
  // being edited: an update that keeps its own number finds itself and passes. This is only an
  // early check, so the writers still handle a duplicate reported by the database.
  auto holder = repo_.PesertaRepository->FindByNoUjian(ctx, no_ujian);
  if (!holder.ok()) return util::Logged(ctx, loc_id, holder.err);
  if (!holder.value.id.empty() && holder.value.id != self_id) return ErrNoUjianUsed(no_ujian);
  return {};
}

domain::Result<std::vector<domain::PesertaData>> PesertaService::Select(const domain::Context& ctx,
                                                                        dto::QueryPeserta q) {
  // The group rule runs first, so when it fails no participant is read.
  if (auto err = groupFiltering(ctx, repo_, q.GroupId, kGroupLoc)) {
    return util::Logged(ctx, "[ID:201123-1-581223]", err);
  }
  auto found = repo_.PesertaRepository->Find(ctx, q);
  if (!found.ok()) return util::Logged(ctx, "[ID:201018-1-442123]", found.err);
  std::vector<domain::PesertaData> out;
  out.reserve(found.value.size());
  for (const auto& p : found.value) out.push_back(dto::PesertaView(p, {}, p.status));
  return out;
}

domain::Result<dto::Pagination<dto::PesertaDetailData>> PesertaService::Index(const domain::Context& ctx,
                                                                              dto::QueryPeserta q) {
  if (auto err = groupFiltering(ctx, repo_, q.GroupId, kGroupLoc)) {
    return util::Logged(ctx, "[ID:201123-2-581223]", err);
  }
  auto page = repo_.PesertaRepository->Paginate(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201222-1-057023]", page.err);
  std::unordered_map<std::string, domain::Agama> agamas;
  std::unordered_map<std::string, domain::Jurusan> jurusans;
  // An empty page has no ids to look up, so both reads are skipped and the maps stay empty.
  if (!page.value.data.empty()) {
    // Each distinct id is asked for once, so a page of 50 participants with 3 religions looks up 3
    // ids in one call, not 50.
    collection::Collection rows(page.value.data);
    auto a = repo_.AgamaRepository->FindByIds(ctx, rows.GetUniqueString(&domain::Peserta::agama_id));
    if (!a.ok()) return util::Logged(ctx, "[ID:201222-2-057023]", a.err);
    agamas = collection::Collection(std::move(a.value)).WithKeyString(&domain::Agama::id);
    auto j = repo_.JurusanRepository->FindByIds(ctx, rows.GetUniqueString(&domain::Peserta::jurusan_id));
    if (!j.ok()) return util::Logged(ctx, "[ID:201222-3-057023]", j.err);
    jurusans = collection::Collection(std::move(j.value)).WithKeyString(&domain::Jurusan::id);
  }
  std::vector<dto::PesertaDetailData> out;
  out.reserve(page.value.data.size());
  for (const auto& p : page.value.data) {
    dto::PesertaDetailData d;
    d.id = p.id;
    d.sesi = p.sesi;
    d.no_ujian = p.no_ujian;
    d.agama_id = p.agama_id;
    // An id without a record leaves the name unset and the participant stays in the list; the same
    // holds for jurusan below.
    if (auto it = agamas.find(p.agama_id); it != agamas.end()) d.agama_name = it->second.nama;
    d.jurusan_id = p.jurusan_id;
    if (auto it = jurusans.find(p.jurusan_id); it != jurusans.end()) d.jurusan_name = it->second.nama;
    d.nama = p.nama;
    d.password = p.password;
    d.status = p.status;
    d.block_reason = p.block_reason.value_or("");
    if (p.blocked_at) d.block_time = util::FormatLocalMoment(*p.blocked_at);
    d.antiblock = p.antiblock;
    // The photo may be null or an empty string, which is what a deleted one becomes in Update. In
    // both cases no URL is built.
    if (p.ava && !p.ava->empty()) d.ava = helper_.StorageHelper->GetAssetURL(*p.ava);
    out.push_back(std::move(d));
  }
  // The converted rows go back on the page that was read, so the paging is still that of the
  // query.
  return page.value.WithData(std::move(out));
}

domain::Result<dto::Pagination<domain::PesertaData>> PesertaService::IndexLogin(const domain::Context& ctx,
                                                                                dto::QueryPeserta q) {
  if (auto err = groupFiltering(ctx, repo_, q.GroupId, kGroupLoc)) {
    return util::Logged(ctx, "[ID:201123-1-591223]", err);
  }
  // Both fields are set after the group rule and override whatever the caller sent; q is a copy,
  // so the caller's query does not change.
  q.FilterLogin = true;
  q.Status = -1;
  auto page = repo_.PesertaRepository->Paginate(ctx, q);
  if (!page.ok()) return util::Logged(ctx, "[ID:201217-1-438023]", page.err);
  std::vector<domain::PesertaData> out;
  out.reserve(page.value.data.size());
  for (const auto& p : page.value.data) out.push_back(dto::PesertaView(p));
  return page.value.WithData(std::move(out));
}

// No write callback is passed: the logins end and this function changes nothing else about the
// participants.
domain::Error PesertaService::ResetLogin(const domain::Context& ctx, const std::vector<std::string>& ids) {
  if (auto err = EndLogins(ctx, repo_, ids)) return util::Logged(ctx, "[ID:201218-1-038023]", err);
  return {};
}

domain::Error PesertaService::Store(const domain::Context& ctx, const dto::CreatePesertaReq& req) {
  // A new participant has no id yet, so the empty self id makes every existing holder a refusal.
  // The check comes before the picture is stored, so a number already in use leaves no file
  // behind.
  if (auto err = CheckNoUjianFree(ctx, req.no_ujian, "", "[ID:201222-7-077023]")) return err;

  std::string ava;
  if (!req.ava.empty()) {
    auto stored = helper_.StorageHelper->StoreBase64Image(ctx, kPhotoFolder, req.ava);
    if (!stored.ok()) return util::Logged(ctx, "[ID:201222-5-077023]", stored.err);
    ava = stored.value;
  }

  domain::Peserta p;
  p.id = util::NewUUID();
  p.sesi = req.sesi;
  p.no_ujian = req.no_ujian;
  p.agama_id = req.agama_id;
  p.jurusan_id = req.jurusan_id;
  p.nama = req.nama;
  p.password = req.password;
  p.status = req.status;
  p.block_reason = req.block_reason;
  p.antiblock = req.antiblock;
  p.ava = ava;
  if (auto err = repo_.PesertaRepository->Save(ctx, p)) {
    util::Error(ctx, "[ID:201222-6-077023]", err.Text());
    // The picture was stored before the insert and no row refers to it now. The result of the
    // removal is ignored so that the caller still gets the insert's error.
    if (!ava.empty()) (void)helper_.StorageHelper->Remove(ava);
    // Another request took the number between the check and the insert.
    if (repository::IsDuplicateNoUjian(err)) return ErrNoUjianUsed(req.no_ujian);
    return err;
  }
  return {};
}

domain::Error PesertaService::Update(const domain::Context& ctx, const dto::CreatePesertaReq& req) {
  // Read and check first, so that a refused update stores no picture.
  auto found = repo_.PesertaRepository->FindById(ctx, req.Id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201008-1-565123]", found.err);
  if (found.value.id.empty()) return domain::ErrDataNotFound;
  if (auto err = CheckNoUjianFree(ctx, req.no_ujian, found.value.id, "[ID:201008-2-565123]")) return err;

  std::string new_ava;
  // The picture field has three cases: empty keeps the present photo, "DELETED" clears it, and
  // anything else is image data to store.
  if (!req.ava.empty() && req.ava != "DELETED") {
    auto stored = helper_.StorageHelper->StoreBase64Image(ctx, kPhotoFolder, req.ava);
    if (!stored.ok()) return util::Logged(ctx, "[ID:201222-5-077023]", stored.err);
    new_ava = stored.value;
  }

  // Starts from the stored row, so fields the request does not set, such as the photo when none is
  // sent, keep their values.
  domain::Peserta p = found.value;
  // Taken before the write, because the cached login is found by the token the participant held
  // until now.
  const std::optional<std::string> old_token = p.api_token;
  p.sesi = req.sesi;
  p.no_ujian = req.no_ujian;
  p.agama_id = req.agama_id;
  p.jurusan_id = req.jurusan_id;
  p.nama = req.nama;
  p.password = req.password;
  p.status = req.status;
  // Status 0 means blocked, the one case that takes a reason and a time; any other status clears
  // the reason.
  if (req.status == 0) {
    p.block_reason = req.block_reason;
    p.blocked_at = util::Now();
  } else {
    p.block_reason.reset();
  }
  if (req.ava == "DELETED") p.ava = std::string();  // the stored file stays
  else if (!new_ava.empty()) p.ava = new_ava;

  // Status 0 ends the login under the row lock; otherwise the cached login
  // (if any) is dropped so that the next request reads the change.
  std::vector<std::string> ending;
  // For any other status the list stays empty, and EndLogins is then called for the write alone.
  if (req.status == 0) ending.push_back(p.id);
  auto write = [&](db::Tx& tx) { return repo_.PesertaRepository->UpdateTx(ctx, tx, p); };
  // The duplicate test below relies on the error of the write coming back through EndLogins.
  if (auto err = EndLogins(ctx, repo_, ending, write)) {
    util::Error(ctx, "[ID:201008-1-595123]", err.Text());
    if (!new_ava.empty()) (void)helper_.StorageHelper->Remove(new_ava);
    if (repository::IsDuplicateNoUjian(err)) return ErrNoUjianUsed(req.no_ujian);
    return err;
  }
  // Must follow the write: if the entry were dropped earlier, a request in between could cache the
  // old row again.
  ForgetLogin(ctx, repo_, old_token);
  return {};
}

domain::Error PesertaService::Delete(const domain::Context& ctx, const std::vector<std::string>& ids) {
  // The deletion uses the transaction that EndLogins hands to the callback, so it belongs to the
  // same unit of work as ending the logins.
  auto err = EndLogins(ctx, repo_, ids, [&](db::Tx& tx) { return repo_.PesertaRepository->DeleteTx(ctx, tx, ids); });
  if (err) return util::Logged(ctx, "[ID:2010500-1-54123]", err);
  return {};
}

domain::Error PesertaService::Activate(const domain::Context& ctx, const std::vector<std::string>& ids) {
  auto held = repo_.PesertaRepository->Activate(ctx, ids);
  if (!held.ok()) return util::Logged(ctx, "[ID:201116-2-522123]", held.err);
  // The repository gives back the tokens held by these participants; dropping their cache entries
  // makes the next request read the new status.
  for (const auto& token : held.value) ForgetLogin(ctx, repo_, token);
  return {};
}

domain::Error PesertaService::InActivate(const domain::Context& ctx, const std::vector<std::string>& ids,
                                         const std::string& reason) {
  // Row-locked, so the logins ended are those live at the block: a login that
  // swapped its token in before is dropped here, one after it is refused.
  auto held = repo_.PesertaRepository->Block(ctx, ids, reason);
  if (!held.ok()) return util::Logged(ctx, "[ID:201116-1-542123]", held.err);
  for (const auto& token : held.value) ForgetLogin(ctx, repo_, token);
  // Activation has no such step: only blocking also reports the logins of these ids as ended.
  LoginsEnded(repo_, ids);
  return {};
}

domain::Error PesertaService::ReGeneratePassword(const domain::Context& ctx, const std::vector<std::string>& ids) {
  // Runs parallel to ids: passwords[i] belongs to ids[i], so both must keep the same length and
  // order. All are generated before the write starts, so a failure at the third of five ids
  // changes nobody's password.
  std::vector<std::string> passwords;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    passwords.push_back(util::GenerateRandomString(5));
    // An empty password must never be stored: it would be a login without one.
    if (passwords.back().size() != 5) {
      return util::Logged(ctx, "[ID:1709390497]", domain::Error::New("failed to generate password"));
    }
  }
  // New passwords also end the present logins, so whoever is logged in has to log in again with
  // the new one.
  auto err = EndLogins(ctx, repo_, ids,
                       [&](db::Tx& tx) { return repo_.PesertaRepository->SetPasswordsTx(ctx, tx, ids, passwords); });
  if (err) return util::Logged(ctx, "[ID:1709390435]", err);
  return {};
}

}  // namespace service
