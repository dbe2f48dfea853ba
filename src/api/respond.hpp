#pragma once
// How handlers answer: the envelope with a status.
#include <string_view>

#include "domain/error.hpp"
#include "http/types.hpp"
#include "util/envelope.hpp"

namespace api {

inline void Ok(http::Ctx& c, util::Json data) { c.JSON(200, util::NewSuccessResponse(std::move(data))); }
inline void Fail(http::Ctx& c, int status, std::string_view message) { c.JSON(status, util::NewErrResponse(message)); }
// An error the handler does not single out: 500 with its text.
inline void Fail(http::Ctx& c, const domain::Error& err) { Fail(c, 500, err.Text()); }

}  // namespace api
