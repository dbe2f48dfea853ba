#pragma once
// How handlers answer: the envelope with a status, and the one shape most
// routes share (read the body, check it, call the service, answer), so that a
// route reads as its guard line and one call:
//
//   app.Post("/api/v1/users", {u, z("0007B")},
//            api::WithBody<dto::UserReq>([s](http::Ctx& c, dto::UserReq& req) {
//              return s->Store(c.Context(), req);
//            }));
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/error.hpp"
#include "http/types.hpp"
#include "util/envelope.hpp"
#include "util/json_record.hpp"
#include "util/validation.hpp"

namespace api {

inline void Ok(http::Ctx& c, util::Json data) { c.JSON(200, util::NewSuccessResponse(std::move(data))); }
inline void Fail(http::Ctx& c, int status, std::string_view message) { c.JSON(status, util::NewErrResponse(message)); }
// An error the handler does not single out: 500 with its text.
inline void Fail(http::Ctx& c, const domain::Error& err) { Fail(c, 500, err.Text()); }

// A service's outcome as the answer: its error as a failure, else success with
// "" (a bare error) or the value's JSON.
inline void Answer(http::Ctx& c, const domain::Error& err) {
  if (err) return Fail(c, err);
  Ok(c, "");
}
template <class T>
void Answer(http::Ctx& c, const domain::Result<T>& r) {
  if (!r.ok()) return Fail(c, r.err);
  if constexpr (std::is_same_v<T, util::Json>)
    Ok(c, r.value);
  else
    Ok(c, util::ToJson(r.value));
}

namespace respond_detail {
template <class T>
concept HasRules = requires { T::ValidationRules(); };
}  // namespace respond_detail

// Reads the JSON body into Req (a bare 400 when it is not that record), runs the
// record's rules when it has any (412 with the field messages) and answers what
// `fn(c, req)` returns (an Error or a Result). A handler that needs more (path
// values, the caller) sets them on `req` inside `fn` before calling.
template <class Req, class Fn>
http::Handler WithBody(Fn fn) {
  return [fn = std::move(fn)](http::Ctx& c) {
    Req req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if constexpr (respond_detail::HasRules<Req>) {
      if (auto fields = util::ValidateCheck(req); !fields.empty())
        return c.JSON(412, util::NewValidationResponse(fields));
    }
    Answer(c, fn(c, req));
  };
}

// Like WithBody, but the rules run after `prepare(c, req)` has filled what
// comes from the path or the caller (an id from ":id", the caller's own id).
template <class Req, class Prepare, class Fn>
http::Handler WithBody(Prepare prepare, Fn fn) {
  return [prepare = std::move(prepare), fn = std::move(fn)](http::Ctx& c) {
    Req req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    prepare(c, req);
    if constexpr (respond_detail::HasRules<Req>) {
      if (auto fields = util::ValidateCheck(req); !fields.empty())
        return c.JSON(412, util::NewValidationResponse(fields));
    }
    Answer(c, fn(c, req));
  };
}

// A route without a body: answers what `fn(c)` returns.
template <class Fn>
http::Handler Call(Fn fn) {
  return [fn = std::move(fn)](http::Ctx& c) { Answer(c, fn(c)); };
}

}  // namespace api
