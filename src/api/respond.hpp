#pragma once
// How handlers answer: the envelope with a status, and the shapes most routes
// share, so that a route reads as its guard line and one call:
//
//   app.Post("/api/v1/users", {u, z("0007B")},
//            api::WithBody<dto::UserReq>([s](http::Ctx& c, dto::UserReq& req) {
//              return s->Store(c.Context(), req);
//            }));
//
// - WithBody<Req>(fn): read the JSON body into Req, run its rules, answer
//   `fn(c, req)`. Variants: `(prepare, fn)` fills path or caller values before
//   the rules; `(how, ...)` reads the body the way a BodyRead says (another
//   status for an unreadable body, the parser's message in the envelope, no
//   rules); WithChecked<Req>(how, check, fn) replaces the rules by `check`.
// - WithIds<Req>(how, &Req::list, fn): a body whose id list must not be empty.
// - WithUpload(field, [name,] fn): one multipart file, handed to `fn(c, form, path)`.
// - Call(fn): a route without a body.
// - ReadBody(c, how, req): the body alone, for a route whose guard comes first.
// The service's deadline stays with the route: `fn` asks `c.Context(...)`.
// `fn` gives an Error or a Result (see Answer); Map(outcome, kind, status)
// answers one error kind with a status of its own, Shaped(result, shape) the
// value in a JSON shape of the route's own.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/error.hpp"
#include "dto/pagination.hpp"
#include "http/multipart.hpp"
#include "http/types.hpp"
#include "util/envelope.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"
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

// An outcome whose error of one kind has a status of its own (a wrong login
// is the caller's fault: 400 with its text); any other answers as above.
template <class R>
struct Mapped {
  R outcome;
  const domain::ErrorKind* kind;
  int status;
};
template <class R>
Mapped<R> Map(R outcome, const domain::ErrorKind& kind, int status) {
  return {std::move(outcome), &kind, status};
}
inline const domain::Error& ErrorOf(const domain::Error& err) { return err; }
template <class T>
const domain::Error& ErrorOf(const domain::Result<T>& r) {
  return r.err;
}
template <class R>
void Answer(http::Ctx& c, const Mapped<R>& m) {
  const domain::Error& err = ErrorOf(m.outcome);
  if (err.Is(*m.kind)) return Fail(c, m.status, err.Text());
  Answer(c, m.outcome);
}

// A service's value in the route's own JSON shape: `shape(value)`.
template <class T, class Shape>
domain::Result<util::Json> Shaped(const domain::Result<T>& r, Shape shape) {
  if (!r.ok()) return domain::Result<util::Json>(r.err);
  return domain::Result<util::Json>(util::Json(shape(r.value)));
}

// How a route reads its JSON body.
struct BodyRead {
  int unreadable = 400;  // the bare status for a body that is not the record
  bool rules = true;     // run the record's rules (412 with the field messages)
  // When set, an unreadable body is a 400 in the envelope instead: the
  // parser's own message for text that is no JSON, this one for a value of
  // the wrong type.
  std::string_view wrong_type{};
};

// The body parsed as JSON (discarded when it is not JSON); the body's text
// goes once it is parsed, so that a large body is held twice at most: as
// text and JSON while it is parsed, then as JSON and the record read from it.
inline util::Json TakeJson(http::Ctx& c, std::string* error = nullptr) {
  util::Json j = util::ParseJson(c.req.body, error);
  std::string().swap(c.req.body);
  return j;
}

// Reads the JSON body the way `how` says, for a handler with a guard of its
// own before the body: false when the request has been answered.
template <class Req>
bool ReadBody(http::Ctx& c, const BodyRead& how, Req& req) {
  if (how.wrong_type.empty()) {
    util::Json j = TakeJson(c);
    if (!j.is_discarded() && util::TakeFromJson(j, req)) return true;
    c.SendStatus(how.unreadable);
    return false;
  }
  std::string unreadable;
  util::Json j = TakeJson(c, &unreadable);
  if (j.is_discarded()) {
    Fail(c, 400, unreadable);
    return false;
  }
  if (util::TakeFromJson(j, req)) return true;
  Fail(c, 400, how.wrong_type);
  return false;
}

namespace respond_detail {
template <class T>
concept HasRules = requires { T::ValidationRules(); };

template <class Req>
util::FieldMessage Rules(const BodyRead& how, const Req& req) {
  if constexpr (HasRules<Req>) {
    if (how.rules) return util::ValidateCheck(req);
  }
  return {};
}

struct NoPrepare {
  template <class Req>
  void operator()(http::Ctx&, Req&) const {}
};

// Read, prepare, check (412 with the field messages), call, answer.
template <class Req, class Prepare, class Check, class Fn>
http::Handler Body(BodyRead how, Prepare prepare, Check check, Fn fn) {
  return [how, prepare = std::move(prepare), check = std::move(check), fn = std::move(fn)](http::Ctx& c) {
    Req req;
    if (!ReadBody(c, how, req)) return;
    prepare(c, req);
    if (auto fields = check(req); !fields.empty()) return c.JSON(412, util::NewValidationResponse(fields));
    Answer(c, fn(c, req));
  };
}

template <class Req>
auto RulesOf(BodyRead how) {
  return [how](const Req& req) { return Rules(how, req); };
}
}  // namespace respond_detail

// Reads the JSON body into Req (a bare 400 when it is not that record), runs the
// record's rules when it has any (412 with the field messages) and answers what
// `fn(c, req)` returns (an Error or a Result). A handler that needs more (path
// values, the caller) sets them on `req` inside `fn` before calling.
template <class Req, class Fn>
http::Handler WithBody(BodyRead how, Fn fn) {
  return respond_detail::Body<Req>(how, respond_detail::NoPrepare{}, respond_detail::RulesOf<Req>(how), std::move(fn));
}
template <class Req, class Fn>
http::Handler WithBody(Fn fn) {
  return WithBody<Req>(BodyRead{}, std::move(fn));
}

// Like WithBody, but the rules run after `prepare(c, req)` has filled what
// comes from the path or the caller (an id from ":id", the caller's own id).
template <class Req, class Prepare, class Fn>
http::Handler WithBody(BodyRead how, Prepare prepare, Fn fn) {
  return respond_detail::Body<Req>(how, std::move(prepare), respond_detail::RulesOf<Req>(how), std::move(fn));
}
template <class Req, class Prepare, class Fn>
http::Handler WithBody(Prepare prepare, Fn fn) {
  return WithBody<Req>(BodyRead{}, std::move(prepare), std::move(fn));
}

// Like WithBody, with `check(req)` in place of the record's rules: the field
// messages, empty when the record passes.
template <class Req, class Check, class Fn>
http::Handler WithChecked(BodyRead how, Check check, Fn fn) {
  return respond_detail::Body<Req>(how, respond_detail::NoPrepare{}, std::move(check), std::move(fn));
}

// An id-list body: `how.unreadable` for text that is no such record, a bare
// 400 for an empty or missing list, else `fn(c, req)`'s answer. No rules.
template <class Req, class Fn>
http::Handler WithIds(BodyRead how, std::vector<std::string> Req::*list, Fn fn) {
  return [how, list, fn = std::move(fn)](http::Ctx& c) {
    Req req;
    if (!ReadBody(c, how, req)) return;
    if ((req.*list).empty()) return c.SendStatus(400);
    Answer(c, fn(c, req));
  };
}

// A route without a body: answers what `fn(c)` returns.
template <class Fn>
http::Handler Call(Fn fn) {
  return [fn = std::move(fn)](http::Ctx& c) { Answer(c, fn(c)); };
}

// How WithUpload names the saved file.
enum class UploadName {
  kGenerated,  // a generated name in the temporary folder (the client's lends only its extension)
  kClient,     // the last part of the client's name, in a fresh folder of its own, for a
               // reader that is chosen by the name
};

// A saved upload moved under the client's file name: the folder and the file.
struct ClientNamed {
  std::string folder, path;
};
domain::Result<ClientNamed> MoveToClientName(const std::string& saved, const std::string& client_name);

// The upload shape: one multipart file field saved in the temporary folder
// (named as `name` says), handed to `fn(c, form, path)` and removed when it has
// returned, whatever the outcome. A request without the field is a bare 400;
// a failed save a 500 with its text. Register the route with http::Upload()
// (or http::ArchiveUpload()).
template <class Fn>
http::Handler WithUpload(std::string field, UploadName name, Fn fn) {
  return [field = std::move(field), name, fn = std::move(fn)](http::Ctx& c) {
    auto form = http::ParseMultipart(c);
    // The parts are out of a spooled body now: its disk space goes at once.
    c.req.body_file_owner.reset();
    c.req.body_file.clear();
    if (!form.ok()) return c.SendStatus(400);
    const http::FormFile* file = form.value.File(field);
    if (file == nullptr) return c.SendStatus(400);
    auto saved = http::SaveUploadedFile(*file);
    if (!saved.ok()) return Fail(c, saved.err);
    http::TempFile tmp(saved.value);
    if (name == UploadName::kGenerated) return Answer(c, fn(c, form.value, tmp.Path()));
    auto named = MoveToClientName(tmp.Path(), file->filename);
    if (!named.ok()) return Fail(c, named.err);
    // Declared in this order, the file goes before its folder.
    http::TempFile folder(named.value.folder);
    http::TempFile moved(named.value.path);
    Answer(c, fn(c, form.value, moved.Path()));
  };
}
template <class Fn>
http::Handler WithUpload(std::string field, Fn fn) {
  return WithUpload(std::move(field), UploadName::kGenerated, std::move(fn));
}

// A list of ids as the services that take several at once want them: joined
// with commas.
inline std::string JoinIds(const std::vector<std::string>& ids) { return util::Join(ids, ","); }

// The reverse, for a comma-joined list in a path or query value: every piece,
// empty ones included ("" gives one empty id).
inline std::vector<std::string> SplitIds(const std::string& joined) {
  if (joined.empty()) return {};  // no list, rather than one empty id
  return util::Split(joined, ',');
}

// A whole number from the query string: `def` when absent or empty, 0 when
// the text is no decimal whole number with an optional sign ("+5" is 5).
std::int64_t QueryWhole(const http::Ctx& c, std::string_view name, std::int64_t def);
// A status filter from the query string: -1 (any) when absent or no whole number.
std::int64_t QueryStatus(const http::Ctx& c, std::string_view name);
// "page" (default 1) and "perPage" (default 35) of a paged list, each read by
// QueryWhole.
dto::PaginationReq QueryPage(const http::Ctx& c);

}  // namespace api
