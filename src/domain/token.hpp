#pragma once
// Exam tokens (table "tokens"): the newest token (latest expired_at) is the
// one enrolment asks for.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "util/time.hpp"

namespace domain {

struct Token {
  std::string id;
  std::string token;       // 4 characters: digits, upper-case letters and "-"
  std::int64_t status = 0; // 1 valid, 0 marked expired
  std::optional<util::Time> expired_at;
  std::optional<util::Time> created_at;
  std::optional<util::Time> updated_at;
};
BOOST_DESCRIBE_STRUCT(Token, (), (id, token, status, expired_at, created_at, updated_at))

// How many exam sessions were enrolled with one token text.
struct TokenSummary0 {
  std::string token;
  std::optional<std::int64_t> total;
};
BOOST_DESCRIBE_STRUCT(TokenSummary0, (), (token, total))

}  // namespace domain
