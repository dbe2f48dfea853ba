#pragma once
// The current exam token, as enrolment asks for it.
#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "domain/token.hpp"

namespace helper {

// "tidak ditemukan token valid, hubungi administrator untuk generate token"
extern const domain::ErrorKind ErrNoValidToken;

class TokenHelper {
 public:
  explicit TokenHelper(container::Repository repo) : repo_(std::move(repo)) {}
  // The token with the latest expiry while it has not expired; ErrNoValidToken
  // once it has, or when there is none. Its status is not consulted.
  domain::Result<domain::Token> GetToken(const domain::Context& ctx);

 private:
  container::Repository repo_;
};

}  // namespace helper
