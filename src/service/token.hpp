#pragma once
// Exam tokens: generation and the administrators' list of the last ten.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "container/container.hpp"
#include "domain/context.hpp"
#include "domain/error.hpp"
#include "util/time.hpp"

namespace service {

struct TokenData {
  std::string id;
  std::string token;
  std::int64_t status = 0;
  std::int64_t total_use = 0;
  std::string expired_at;  // local time, "05 Mar 24 14:07 +0700"
  std::string created_at;
};
BOOST_DESCRIBE_STRUCT(TokenData, (), (id, token, status, total_use, expired_at, created_at))

// "05 Mar 24 14:07 +0700" in the server's local zone; "" for no time.
std::string FormatTokenTime(const std::optional<util::Time>& t);

class TokenService {
 public:
  TokenService(container::Repository repo, container::Helper help) : repo_(std::move(repo)), help_(std::move(help)) {}
  // A new token valid for the seconds of "TOKEN_EXPIRED" (0 when not a whole number).
  domain::Error Generate(const domain::Context& ctx);
  // The ten tokens with the latest expiry and their use counts; marks expired tokens.
  domain::Result<std::vector<TokenData>> Index(const domain::Context& ctx);

 private:
  container::Repository repo_;
  container::Helper help_;
};

}  // namespace service
