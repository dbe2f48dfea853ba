#pragma once
// bcrypt passwords through libxcrypt. New hashes are "$2a$" at cost 12;
// "$2a$", "$2b$" and "$2y$" hashes written elsewhere verify.
#include <string>
#include <string_view>

#include <vector>

#include "domain/context.hpp"
#include "domain/error.hpp"

namespace helper {

inline constexpr int kBcryptCost = 12;
// bcrypt reads at most 72 bytes; a longer password is refused, never cut.
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The bcrypt hash of the password, or an error for a password bcrypt cannot
// take whole (over 72 bytes, or holding a NUL byte).
domain::Result<std::string> HashPassword(std::string_view password);

// Hashes many passwords (a sheet of accounts) on a few threads. Each thread
// checks the deadline before it takes the next password, so work stops soon
// after the deadline instead of burning every core for nothing. Gives the
// hashes in order, or the first failure, or the deadline error.
domain::Result<std::vector<std::string>> HashPasswords(const domain::Context& ctx,
                                                       const std::vector<std::string>& passwords);

// True when the password matches the hash. Costs the hash's full bcrypt work
// whether or not it matches.
bool CheckPassword(std::string_view password, std::string_view hash);

// Spends the same bcrypt work as checking a real hash at the default cost and
// always answers false: a login for an unknown account takes as long as a
// login with a wrong password.
bool CheckPasswordDummy(std::string_view password);

}  // namespace helper
