/*
 * Handles administrator logins by random token. Authenticate checks the password, stores the
 * token's hash in the database and caches the user record under that hash; ValidateToken answers
 * from this cache and rebuilds the entry from the database on a miss. Grants per role are read
 * from the same cache under their own key and are not loaded from the database here, so a role
 * without a cached entry can neither log in nor be validated. Code that changes or removes a user
 * or token has to write the database first and drop the cache entry afterwards, because a cache
 * hit skips the database.
 */
#include "service/auth.hpp"

#include "component/cache.hpp"
#include "domain/errors.hpp"
#include "helper/password.hpp"
#include "repository/access_token.hpp"
#include "repository/user.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/random.hpp"

namespace service {
namespace {

// Fifteen minutes; after that the next validation reads the token and the user from the database
// again.
constexpr auto kUserLifetime = std::chrono::seconds(900);

// Also serves to compare two reads of a user: equal text means that no serialized field changed.
std::string UserJson(const domain::User& u) { return util::Dump(util::ToJson(u)); }

domain::UserData ToUserData(const domain::User& u, std::map<std::string, bool> menus) {
  return domain::UserData{u.id, u.name, u.email, u.role, std::move(menus)};
}

}  // namespace

// Reads a role's grants from the cache. Errors are returned without logging, which is left to
// Authenticate.
domain::Result<std::map<std::string, bool>> AuthService::Menus(const std::string& role) {
  auto raw = repo_.CacheGeneralRepository->Get(MenuCacheKey(role));
  if (!raw.ok()) return raw.err;
  std::map<std::string, bool> menus;
  if (!util::FromJsonText(raw.value, menus)) return domain::Error::New("invalid cached grants of role " + role);
  return menus;
}

domain::Result<dto::AuthRes> AuthService::Authenticate(const domain::Context& ctx, const dto::AuthReq& req) {
  auto found = repo_.UserRepository->FindByEmail(ctx, req.email);
  if (!found.ok()) return util::Logged(ctx, "[ID:201221-1-497023]", found.err);
  domain::User user = found.value;
  if (user.id.empty()) {
    // The same bcrypt work as a wrong password: the answer time does not tell
    // which e-mails have an account.
    helper::CheckPasswordDummy(req.password);
    return util::Logged(ctx, "[ID:201221-2-497023]", "", domain::ErrUserNotFound);
  }
  // An account stored with an empty password never opens with "".
  bool match = helper::CheckPassword(req.password, user.password);
  // A wrong password gets the same error as an unknown e-mail, so the reply does not tell the two
  // apart.
  if (req.password.empty() || !match) return domain::ErrUserNotFound;

  std::string token = util::GenerateRandomString(64);
  // Any other length is taken as a failed generation, and the login stops before anything is
  // stored.
  if (token.size() != 64) return domain::Error::New("cannot generate token");
  // The database and the cache hold only the hash; the plain token exists in the reply alone and
  // cannot be read back later.
  const std::string hash = util::GetHash(token);
  domain::AccessToken row;
  row.tokenable_id = user.id;
  row.token = hash;
  if (auto err = repo_.AccessTokenRepository->Save(ctx, row)) return util::Logged(ctx, "[ID:201221-3-497023]", err);
  const std::string cached = UserJson(user);
  if (auto err = repo_.CacheGeneralRepository->Set(UserCacheKey(hash), cached, kUserLifetime)) {
    return util::Logged(ctx, "[ID:201221-4-497023]", err);
  }
  // A deletion or edit of this user that ran while we logged in must not be
  // hidden behind the record just cached: read the user once more.
  auto again = repo_.UserRepository->FindById(domain::Context::Background(), user.id);
  if (again.ok() && again.value.id.empty()) {
    // The account vanished during the login, so both traces of the token go. The background
    // context keeps this cleanup independent of the request's own.
    repo_.CacheGeneralRepository->Delete(UserCacheKey(hash));
    repo_.AccessTokenRepository->DeleteByToken(domain::Context::Background(), hash);
    return domain::ErrUserNotFound;
  }
  // If the second read failed or differs, the cached copy is dropped and the next validation loads
  // a new one. The login itself goes on, with the newer record when there is one.
  if (!again.ok() || UserJson(again.value) != cached) {
    repo_.CacheGeneralRepository->Delete(UserCacheKey(hash));
    if (again.ok()) user = again.value;
  }

  auto menus = Menus(user.role);
  if (!menus.ok()) {
    // Both cases end the login; the separate log codes tell a role with no cached grants from a
    // cache failure or unreadable content.
    if (menus.err.Is(component::ErrEntryNotFound)) util::Error(ctx, "[ID:201322-1-290023]", menus.err.Text());
    else util::Error(ctx, "[ID:201322-2-290023]", menus.err.Text());
    return menus.err;
  }
  dto::AuthRes res;
  res.token = token;
  res.user = ToUserData(user, std::move(menus.value));
  return res;
}

// Turns a presented token into its user. Each failure is answered with an empty record and not
// with an error, so callers must test for an empty id.
domain::UserData AuthService::ValidateToken(const domain::Context& ctx, const std::string& token) {
  const std::string hash = util::GetHash(token);
  const std::string key = UserCacheKey(hash);
  domain::User user;
  // A hit saves all reads of the token and user tables, which is why every revoke or edit must
  // remove this entry.
  auto hit = repo_.CacheGeneralRepository->Get(key);
  if (hit.ok()) {
    util::FromJsonText(hit.value, user);
  } else {
    auto row = repo_.AccessTokenRepository->FindByToken(ctx, hash);
    if (!row.ok()) {
      util::Error(ctx, "[ID:201221-1-507023]", row.err.Text());
      return {};
    }
    if (row.value.tokenable_id.empty()) {
      util::Error(ctx, "[ID:M36DZ6OOZX]", "access token not-found");
      return {};
    }
    auto found = repo_.UserRepository->FindById(ctx, row.value.tokenable_id);
    if (!found.ok()) {
      util::Error(ctx, "[ID:201221-2-507023]", found.err.Text());
      return {};
    }
    if (found.value.id.empty()) {
      util::Error(ctx, "[ID:XLFKWB2S1I]", "tokenableId not found");
      return {};
    }
    user = found.value;
    const std::string cached = UserJson(user);
    if (auto err = repo_.CacheGeneralRepository->Set(key, cached, kUserLifetime)) {
      util::Error(ctx, "[ID:201221-3-507023]", err.Text());
      return {};
    }
    // A revoke, a deletion or an edit that ran between our reads and the
    // cache write would otherwise leave a stale record behind: read both
    // again and drop the entry when anything changed. Those writers remove
    // the entry after their own write, so one of the two sides always wins.
    auto row2 = repo_.AccessTokenRepository->FindByToken(ctx, hash);
    // An empty tokenable_id, meaning that the token row is gone, also differs from user.id and so
    // ends here.
    if (!row2.ok() || row2.value.tokenable_id != user.id) {
      repo_.CacheGeneralRepository->Delete(key);
      return {};
    }
    auto again = repo_.UserRepository->FindById(ctx, user.id);
    if (!again.ok() || again.value.id.empty()) {
      repo_.CacheGeneralRepository->Delete(key);
      return {};
    }
    // An edited user is still valid: the fresh record is used for this request, and the stale
    // entry is removed so that the next one caches anew.
    if (UserJson(again.value) != cached) {
      repo_.CacheGeneralRepository->Delete(key);
      user = again.value;
    }
  }

  // The role comes from the record settled above, so a role changed between the two reads already
  // takes its new grants.
  auto raw = repo_.CacheGeneralRepository->Get(MenuCacheKey(user.role));
  if (!raw.ok()) {
    util::Error(ctx, "[ID:201322-1-240023]", raw.err.Text());
    return {};
  }
  std::map<std::string, bool> menus;
  if (!util::FromJsonText(raw.value, menus)) {
    util::Error(ctx, "[ID:201322-1-320023]", "invalid cached grants of role " + user.role);
    return {};
  }
  return ToUserData(user, std::move(menus));
}

domain::Error AuthService::RevokeToken(const domain::Context& ctx, const std::string& token) {
  const std::string hash = util::GetHash(token);
  const std::string key = UserCacheKey(hash);
  // Dropped before the row is deleted too, so validations from here on have to ask the database.
  repo_.CacheGeneralRepository->Delete(key);
  if (auto err = repo_.AccessTokenRepository->DeleteByToken(ctx, hash)) {
    return util::Logged(ctx, "[ID:201117-1-052123]", err);
  }
  // A validation that missed the cache may have filled it again meanwhile.
  repo_.CacheGeneralRepository->Delete(key);
  return {};
}

// Evicts cache entries only; the token rows stay, so the logins themselves go on. A failed lookup
// is logged and skipped, and the remaining users are still handled.
void AuthService::ForgetUsers(const domain::Context& ctx, const std::vector<std::string>& user_ids) {
  for (const auto& id : user_ids) {
    auto tokens = repo_.AccessTokenRepository->FindByUserId(ctx, id);
    if (!tokens.ok()) {
      util::Error(ctx, "[ID:1730622710]", tokens.err.Text());
      continue;
    }
    // The stored token is already the hash, so it goes into the key without being hashed again.
    for (const auto& t : tokens.value) repo_.CacheGeneralRepository->Delete(UserCacheKey(t.token));
  }
}

// Decides from the cached grants of the role alone, without reading the user or the token.
domain::Error AuthService::AuthorizationCheck(const domain::Context& ctx, const std::string& role,
                                              const std::string& menu) {
  auto raw = repo_.CacheGeneralRepository->Get(MenuCacheKey(role));
  if (!raw.ok()) return util::Logged(ctx, "[ID:201321-1-010023]", raw.err);
  std::map<std::string, bool> menus;
  util::FromJsonText(raw.value, menus);
  if (menus.count(menu)) return {};
  return domain::Error::New("oops.., kamu tidak diizinkan untuk mengakses menu ini");
}

}  // namespace service
