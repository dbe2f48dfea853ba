/*
 * Manages the accounts: listing, creating, editing, deleting and importing them from a workbook.
 * Passwords are hashed before they reach the repository, and an e-mail address is looked up before
 * it is given to an account. Logins are cached by access token, so Update and Delete both go
 * through DropLoginCache after their write; otherwise a cached login would keep showing the old
 * account.
 */
#include "service/user.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "component/cache.hpp"
#include "domain/errors.hpp"
#include "helper/password.hpp"
#include "helper/xlsx_reader.hpp"
#include "repository/access_token.hpp"
#include "repository/user.hpp"
#include "service/auth.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace service {
namespace {
// Shared by Store and Update, so both refuse a used address with the same text.
constexpr const char* kEmailUsed = "email sudah digunakan, silakan pakai email lain";
}  // namespace

domain::Result<std::vector<dto::UserShort>> UserService::Select(const domain::Context& ctx) {
  auto users = repo_.UserRepository->Find(ctx);
  if (!users.ok()) return util::Logged(ctx, "[ID:201222-1-127023]", users.err);
  std::vector<dto::UserShort> out;
  for (const auto& u : users.value) out.push_back({u.id, u.name, u.email});
  return out;
}

// The stored password hash is not copied into the list; the last field is left empty.
domain::Result<std::vector<dto::UserDataView1>> UserService::Index(const domain::Context& ctx) {
  auto users = repo_.UserRepository->Find(ctx);
  if (!users.ok()) return util::Logged(ctx, "[ID:201214-1-499023]", users.err);
  std::vector<dto::UserDataView1> out;
  for (const auto& u : users.value) out.push_back({u.id, u.name, u.email, u.role, ""});
  return out;
}

domain::Error UserService::Store(const domain::Context& ctx, const dto::UserReq& req) {
  auto existing = repo_.UserRepository->FindByEmail(ctx, req.email);
  if (!existing.ok()) return util::Logged(ctx, "[ID:201216-1-099023]", existing.err);
  // A found account is recognised by its non-empty id. This is tested before hashing, which is the
  // slow step.
  if (!existing.value.id.empty()) return domain::Error::New(kEmailUsed);
  auto hash = helper::HashPassword(req.password);
  if (!hash.ok()) return util::Logged(ctx, "[ID:201216-1-119023]", hash.err);
  domain::User u;
  u.id = util::NewUUID();
  u.name = req.name;
  u.email = req.email;
  u.password = hash.value;
  u.role = req.role;
  u.created_at = util::Now();
  if (auto err = repo_.UserRepository->Save(ctx, u)) return util::Logged(ctx, "[ID:201216-1-159023]", err);
  return {};
}

domain::Error UserService::Update(const domain::Context& ctx, const dto::UserReq& req) {
  auto found = repo_.UserRepository->FindById(ctx, req.id);
  if (!found.ok()) return util::Logged(ctx, "[ID:201023-4-227123]", found.err);
  auto same = repo_.UserRepository->FindByEmail(ctx, req.email);
  if (!same.ok()) return util::Logged(ctx, "[ID:201023-1-227123]", same.err);
  // Finding the address on the same id is fine: it lets an account keep its e-mail while other
  // fields change.
  if (!same.value.id.empty() && same.value.id != req.id) return domain::Error::New(kEmailUsed);
  domain::User u = found.value;
  // u starts as a copy of the stored account, so an empty password in the form keeps the present
  // hash.
  if (!req.password.empty()) {
    auto hash = helper::HashPassword(req.password);
    if (!hash.ok()) return util::Logged(ctx, "[ID:201023-2-227123]", hash.err);
    u.password = hash.value;
  }
  u.name = req.name;
  u.email = req.email;
  u.role = req.role;
  u.updated_at = util::Now();
  if (auto err = repo_.UserRepository->Update(ctx, u)) return util::Logged(ctx, "[ID:201023-3-227123]", err);
  // A changed role, e-mail or name takes effect on the next request.
  if (!u.id.empty()) return DropLoginCache(ctx, u.id);
  return {};
}

// Finds the user's access tokens and removes the cache entry of each one. The token rows
// themselves stay, so after an edit the user remains logged in and the account is read afresh.
domain::Error UserService::DropLoginCache(const domain::Context& ctx, const std::string& user_id) {
  auto rows = repo_.AccessTokenRepository->FindByUserId(ctx, user_id);
  if (!rows.ok()) return util::Logged(ctx, "[ID:1f3c7a2e5b]", rows.err);
  for (const auto& r : rows.value) repo_.CacheGeneralRepository->Delete(UserCacheKey(r.token));
  return {};
}

// Takes the ids as one comma-separated text. "a,b" gives two entries, "a,,b" has an empty one in
// the middle, and an empty text gives a single empty entry.
domain::Error UserService::Delete(const domain::Context& ctx, const std::string& ids) {
  std::vector<std::string> list;
  std::size_t start = 0;
  while (true) {
    auto comma = ids.find(',', start);
    list.push_back(ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The ids are handled one by one and the first problem ends the call. If the third of four is
  // unknown, the first two are already deleted and the fourth is not touched.
  for (const auto& id : list) {
    auto found = repo_.UserRepository->FindById(ctx, id);
    if (!found.ok()) return util::Logged(ctx, "[ID:201022-1-537123]", found.err);
    if (found.value.id.empty()) return domain::ErrDataNotFound;
    if (auto err = repo_.UserRepository->DeleteById(ctx, id)) return util::Logged(ctx, "[ID:201022-1-557123]", err);
    // The account is gone: its tokens end now. Read them after the delete so a
    // login racing with it is caught either here or by the login's own re-read.
    if (auto err = DropLoginCache(ctx, id)) return err;
    // Has to follow DropLoginCache, which finds the cache keys through these very rows. With the
    // rows gone first, the cached logins could no longer be located.
    if (auto err = repo_.AccessTokenRepository->DeleteByUserId(ctx, id)) {
      return util::Logged(ctx, "[ID:7d2b9e4c1a]", err);
    }
  }
  return {};
}

// Imports accounts from Sheet1 with name, e-mail and password in the first three columns. All rows
// are read, hashed and checked before the one SaveAll, so a bad row or a used address stores
// nothing.
domain::Error UserService::StoreFromExcel(const domain::Context& ctx, const std::string& path) {
  auto sheet = helper::ReadXlsxSheet(path, "Sheet1", helper::XlsxLimits::For(ctx));
  if (!sheet.ok()) return util::Logged(ctx, "[ID:201015-1-184223]", sheet.err);
  std::vector<domain::User> users;
  std::vector<std::string> emails;
  std::set<std::string> seen;
  const auto now = util::Now();
  std::vector<std::string> passwords;
  // Row 0 is the header, so the data starts at 1.
  for (std::size_t i = 1; i < sheet.value.size(); ++i) {
    const auto& row = sheet.value[i];
    if (row.size() < 3) return domain::Error::New("invalid format template");
    // Holds an address once, at its first appearance; the error text below relies on this order.
    if (seen.insert(row[1]).second) emails.push_back(row[1]);
    domain::User u;
    u.id = util::NewUUID();
    u.name = row[0];
    u.email = row[1];
    // The sheet has no say in the role: imported accounts all get this one.
    u.role = "EVAL";
    u.created_at = now;
    u.updated_at = now;
    users.push_back(std::move(u));
    passwords.push_back(row[2]);
  }
  // bcrypt at cost 12 takes about a quarter of a second per password: the
  // rows are spread over a few threads, which stop at the deadline.
  auto hashes = helper::HashPasswords(ctx, passwords);
  if (!hashes.ok()) return util::Logged(ctx, "[ID:201015-2-214223]", hashes.err);
  // users and passwords are filled in step above, so hash i belongs to user i. A row skipped in
  // just one of them would give accounts each other's passwords.
  for (std::size_t i = 0; i < users.size(); ++i) users[i].password = std::move(hashes.value[i]);
  // A header without data rows stores nothing.
  if (users.empty()) return {};
  auto taken = repo_.UserRepository->FindByEmails(ctx, emails);
  if (!taken.ok()) return util::Logged(ctx, "[ID:201015-1-244223]", taken.err);
  if (!taken.value.empty()) {
    // Named once each, in the workbook's order.
    std::set<std::string> used;
    for (const auto& u : taken.value) used.insert(u.email);
    std::string list;
    // Goes through emails and not through used, because the set is sorted by text. With c, b, a in
    // the sheet and a and c in use, the message lists "c,a".
    for (const auto& e : emails) {
      if (!used.count(e)) continue;
      if (!list.empty()) list += ",";
      list += e;
    }
    return domain::Error::New("email telah digunakan [" + list + "]");
  }
  if (auto err = repo_.UserRepository->SaveAll(ctx, users)) return util::Logged(ctx, "[ID:201015-1-274223]", err);
  return {};
}

}  // namespace service
