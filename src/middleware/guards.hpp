#pragma once
// The four request guards: administrator (U), menu authorization (Z, one per
// menu code), participant (P) and exam browser (B).
#include <functional>
#include <string>
#include <string_view>

#include "container/container.hpp"
#include "http/types.hpp"

namespace middleware {

// Gives the guard for one five-character menu code.
using GuardFactory = http::GuardFactory;

// The second piece of "Authorization" split at every single space; false
// when the header has fewer than two pieces. The first piece is not examined.
bool BearerToken(std::string_view header, std::string& token);

http::Middleware AuthenticateUser(const container::Service& svc);
GuardFactory AuthorizationCheck(const container::Service& svc);
http::Middleware AuthenticatePeserta(const container::Service& svc);
http::Middleware AuthenticateBrowser(const container::Helper& helper);

}  // namespace middleware
