#include "api/device.hpp"

#include "api/respond.hpp"
#include "domain/device.hpp"
#include "middleware/guards.hpp"
#include "service/auth_peserta.hpp"
#include "service/device.hpp"
#include "service/setting.hpp"

namespace api {

void NewDevice(http::App& app, const container::Service& svc, const http::Middleware& u,
               const http::GuardFactory& z) {
  auto s = svc.DeviceService;
  auto settings = svc.SettingService;
  auto pupils = svc.AuthPesertaService;

  // Store: the extension's marker name is accepted only with the exam-browser
  // secret; any other name may come with the login token of the device's pupil.
  app.Post("/api/v1/zub-browser/devices", {}, [s, settings, pupils](http::Ctx& c) {
    dto::DeviceReq req;
    if (!ReadBody(c, BodyRead{}, req)) return;
    std::string bearer;
    const bool has_bearer = middleware::BearerToken(c.Header("Authorization"), bearer);
    if (req.device_name == domain::kExtensionDeviceName) {
      if (!has_bearer || settings->ValidateSecret(c.base, bearer)) return c.SendStatus(401);
    } else if (has_bearer) {
      domain::Context bg = c.base;
      bg.deadline.reset();
      req.PesertaId = pupils->ValidateToken(bg, bearer).id;
    }
    req.IpAddress = c.ip;
    Answer(c, s->Store(c.Context(), req));
  });

  app.Post("/api/v1/devices/verified", {u, z("0024A")},
           WithBody<dto::DeviceVerifiedReq>([s](http::Ctx& c, dto::DeviceVerifiedReq& req) {
             return s->Verified(c.Context(), req.device_id);
           }));
}

}  // namespace api
