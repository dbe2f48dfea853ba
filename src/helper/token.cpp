#include "helper/token.hpp"

#include "repository/token.hpp"
#include "util/time.hpp"

namespace helper {

const domain::ErrorKind ErrNoValidToken{"tidak ditemukan token valid, hubungi administrator untuk generate token"};

domain::Result<domain::Token> TokenHelper::GetToken(const domain::Context& ctx) {
  auto t = repo_.TokenRepository->GetToken(ctx);
  if (!t.ok()) return t.err;
  // No token at all has no expiry, which counts as long past.
  if (!t.value.expired_at || util::Now() > *t.value.expired_at) return ErrNoValidToken;
  return t.value;
}

}  // namespace helper
