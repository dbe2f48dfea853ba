#include "api/soal.hpp"

#include <charconv>

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "domain/tipe_soal.hpp"
#include "dto/soal_service.hpp"
#include "service/soal.hpp"
#include "util/json_record.hpp"

namespace api {
namespace {

// A whole number from the query: the default when absent or empty, 0 when
// the value is not a number.
std::int64_t QueryInt(const http::Ctx& c, std::string_view name, std::int64_t def) {
  std::string v = c.Query(name);
  if (v.empty()) return def;
  std::string_view s = v;
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return out;
}

// Reads a JSON body into a record; on failure `message` says why.
template <class T>
bool ReadBody(const http::Ctx& c, T& out, std::string& message) {
  util::Json j;
  try {
    j = util::Json::parse(c.req.body);
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
  if (!util::FromJson(j, out)) {
    message = "request body has a value of the wrong type";
    return false;
  }
  return true;
}

bool HasRightOption(const std::optional<std::vector<dto::TipeSoal1Option>>& options) {
  if (!options) return false;
  for (const auto& o : *options)
    if (o.is_correct) return true;
  return false;
}

}  // namespace

void NewSoal(http::App& app, const container::Service& svc, http::Middleware U, http::GuardFactory Z) {
  auto s = svc.SoalService;

  app.Get("/api/v1/soals", {U, Z("0010E")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::QuerySoal q;
    q.banksoal_id = c.Query("banksoal_id");
    if (q.banksoal_id.empty()) return Fail(c, 400, "banksoal_id required");
    q.pagination.page = QueryInt(c, "page", 1);
    q.pagination.perPage = QueryInt(c, "perPage", dto::kDefaultPerPage);
    q.tipe_soal = QueryInt(c, "tipeSoal", 0);
    auto page = s->Index(ctx, q);
    if (!page.ok()) return Fail(c, page.err);
    Ok(c, util::ToJson(page.value));
  });

  app.Post("/api/v1/soals", {U, Z("0010H")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    std::string banksoal_id = c.Query("banksoal_id");
    if (banksoal_id.empty()) return Fail(c, 400, "banksoal_id required");
    dto::CreateSoalReq req;
    std::string why;
    if (!ReadBody(c, req, why)) return Fail(c, 400, why);
    req.id.clear();
    req.banksoal_id = banksoal_id;
    if (req.tipe_soal == 1 && !HasRightOption(req.tipe_soal_1.options))
      return Fail(c, 400, "soal pilihan ganda wajib memiliki 1 opsi yang benar");
    if (req.tipe_soal == 4 && !HasRightOption(req.tipe_soal_4.options))
      return Fail(c, 400, "soal pilihan ganda kompleks wajib memiliki 1 atau lebih opsi yang benar");
    auto err = s->Create(ctx, req);
    if (err.Is(domain::ErrBanksoalNotFound)) return Fail(c, 400, err.Text());
    if (err) return Fail(c, err);
    Ok(c, "");
  });

  app.Put("/api/v1/soals/:id", {U, Z("0010I")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    std::string id = c.Param("id");
    if (id.empty()) return Fail(c, 400, "soal id required");
    dto::CreateSoalReq req;
    std::string why;
    if (!ReadBody(c, req, why)) return Fail(c, 400, why);
    req.id = id;
    req.banksoal_id.clear();
    if (auto err = s->Update(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });

  app.Post("/api/v1/soals/delete", {U, Z("0010J")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::SoalDestroyReq req;
    if (!util::FromJsonText(c.req.body, req)) return c.SendStatus(400);
    if (req.id.empty()) return Fail(c, 400, "soal id required");
    if (auto err = s->Destroy(ctx, req.id)) return Fail(c, err);
    Ok(c, "");
  });

  app.Get("/api/v1/soals/:id/reverse", {U, Z("0010E")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    std::string id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    auto form = s->Reverse(ctx, id);
    if (!form.ok()) return Fail(c, form.err);
    Ok(c, util::ToJson(form.value));
  });

  app.Get("/api/v1/soals/:id/next", {U, Z("0010E")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    std::string id = c.Param("id");
    if (id.empty()) return c.SendStatus(400);
    auto next = s->Next(ctx, id);
    if (!next.ok()) return Fail(c, next.err);
    Ok(c, next.value);
  });

  app.Put("/api/v1/soals/update/sequence", {U, Z("0010I")}, [s](http::Ctx& c) {
    auto ctx = c.Context(std::chrono::seconds(15));
    dto::SoalSequenceReq req;
    std::string why;
    if (!ReadBody(c, req, why)) return Fail(c, 400, why);
    if (auto err = s->UpdateSequence(ctx, req)) return Fail(c, err);
    Ok(c, "");
  });
}

}  // namespace api
