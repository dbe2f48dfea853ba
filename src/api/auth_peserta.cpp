/*
 * Connects participant login, token check and logout to their service. Login is open and answers
 * with a token and the participant's data; the other two routes run behind the guard p.
 */
#include "api/auth_peserta.hpp"

#include <boost/describe.hpp>

#include "api/respond.hpp"
#include "domain/errors.hpp"
#include "dto/auth.hpp"
#include "service/auth_peserta.hpp"

namespace api {
namespace {

// The member names serve as the JSON keys, so renaming one changes the body that clients must
// send.
struct GenerateBody {
  std::string no_ujian;
  std::string password;
  std::string device_id;
};
// Boost.Describe knows only the members listed here; a new field must be added to this list as
// well.
BOOST_DESCRIBE_STRUCT(GenerateBody, (), (no_ujian, password, device_id))

struct RevokeBody {
  std::string code;
};
BOOST_DESCRIBE_STRUCT(RevokeBody, (), (code))

}  // namespace

void NewAuthPeserta(http::App& app, const container::Service& svc, const http::Middleware& p) {
  auto s = svc.AuthPesertaService;

  // A failed login is the caller's fault.
  app.Post("/api/v1/token-peserta/generate", {}, WithBody<GenerateBody>([s](http::Ctx& c, GenerateBody& body) {
             // Filled by position, so the order must match the members of AuthPesertaReq. The user
             // agent comes from the request header, not from the body.
             service::AuthPesertaReq req{body.no_ujian, body.password, body.device_id,
                                         std::string(c.Header("User-Agent"))};
             auto r = s->Authenticate(c.Context(std::chrono::seconds(30)), req);
             return Map(Shaped(r, [](const auto& v) {
                          return util::Json{{"token", v.token}, {"peserta", dto::PesertaDataJson(v.peserta)}};
                        }),
                        domain::ErrPesertaAuthPFailed, 400);
           }));

  // The guard has resolved the participant already.
  app.Get("/api/v1/token-peserta/validate", {p}, [](http::Ctx& c) {
    Ok(c, dto::PesertaDataJson(domain::GetStudentValueInterface(c.base)));
  });

  app.Post("/api/v1/token-peserta/revoke", {p}, WithBody<RevokeBody>([s](http::Ctx& c, RevokeBody& body) {
    return s->RevokeToken(c.Context(std::chrono::seconds(30)), body.code);
  }), http::ExamBody());
}

}  // namespace api
