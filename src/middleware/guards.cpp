/*
 * Builds the guards that stand in front of route handlers: each one either answers with an error
 * status and stops, or calls next(). The user and participant guards take the token from the
 * Authorization header, have a service resolve it, and leave the result in c.locals and c.base.
 * The menu guard reads c.base.user, so it has to run after the user guard. The browser guard
 * compares the token with a setting and stores nothing.
 */
#include "middleware/guards.hpp"

#include <openssl/crypto.h>

#include <memory>

#include "helper/setting_singleton.hpp"
#include "service/auth.hpp"
#include "service/auth_peserta.hpp"
#include "util/envelope.hpp"

namespace middleware {
namespace {

constexpr const char* kUnauthenticated = "unauthenticated";
constexpr const char* kPesertaExpired = "[CD:41] Waktu login telah berakhir, silakan login kembali";

}  // namespace

// "Bearer abc def" gives "abc". Two spaces after the first word give an empty token and still
// true, so callers must cope with an empty token.
bool BearerToken(std::string_view header, std::string& token) {
  auto first = header.find(' ');
  if (first == std::string_view::npos) return false;
  auto rest = header.substr(first + 1);
  token.assign(rest.substr(0, rest.find(' ')));
  return true;
}

http::Middleware AuthenticateUser(const container::Service& svc) {
  auto auth = svc.AuthService;
  return [auth](http::Ctx& c, const http::Next& next) {
    std::string token;
    if (!BearerToken(c.Header("Authorization"), token)) return c.JSON(401, util::NewErrResponse(kUnauthenticated));
    domain::Context bg = c.base;
    // Only the copy loses its deadline; c.base keeps the request's own for the handlers.
    bg.deadline.reset();
    auto user = auth->ValidateToken(bg, token);
    if (user.id.empty()) return c.JSON(400, util::NewErrResponse("error when solve user credential"));
    auto shared = std::make_shared<const domain::UserData>(std::move(user));
    // c.locals gets its own copy of the record, while c.base shares the const one.
    c.locals["x-user"] = *shared;
    c.base.user = shared;
    next();
  };
}

GuardFactory AuthorizationCheck(const container::Service& svc) {
  auto auth = svc.AuthService;
  // Each menu code gets its own middleware with a copy of the code; the service is shared by all
  // of them.
  return [auth](const std::string& menu) -> http::Middleware {
    return [auth, menu](http::Ctx& c, const http::Next& next) {
      if (!c.base.user) return c.JSON(401, util::NewErrResponse(kUnauthenticated));
      if (auto err = auth->AuthorizationCheck(c.Context(), c.base.user->role, menu))
        return c.JSON(403, util::NewErrResponse(err.Text()));
      next();
    };
  };
}

http::Middleware AuthenticatePeserta(const container::Service& svc) {
  auto auth = svc.AuthPesertaService;
  return [auth](http::Ctx& c, const http::Next& next) {
    std::string token;
    if (!BearerToken(c.Header("Authorization"), token)) return c.JSON(401, util::NewErrResponse(kPesertaExpired));
    domain::Context bg = c.base;
    bg.deadline.reset();
    auto p = auth->ValidateToken(bg, token);
    // An unresolved token gives the same text as a missing one, but with 400 instead of 401.
    if (p.Empty()) return c.JSON(400, util::NewErrResponse(kPesertaExpired));
    auto shared = std::make_shared<const domain::PesertaData>(std::move(p));
    c.locals["x-peserta"] = *shared;
    c.base.peserta = shared;
    next();
  };
}

http::Middleware AuthenticateBrowser(const container::Helper& helper) {
  auto settings = helper.SettingSingletonHelper;
  return [settings](http::Ctx& c, const http::Next& next) {
    std::string token;
    bool has = BearerToken(c.Header("Authorization"), token);
    // Looked up on each request, not once when the guard is built.
    std::string secret = settings->Get(c.base, "SECRET_ZUB_BROWSER");
    // An empty setting refuses everyone. Lengths must match first because CRYPTO_memcmp reads
    // secret.size() bytes from both sides; its running time does not depend on where they differ.
    if (has && !secret.empty() && token.size() == secret.size() &&
        CRYPTO_memcmp(token.data(), secret.data(), secret.size()) == 0)
      return next();
    c.SendStatus(401);
  };
}

}  // namespace middleware
