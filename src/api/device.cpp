#include "api/device.hpp"

#include "api/respond.hpp"
#include "domain/device.hpp"
#include "middleware/guards.hpp"
#include "service/device.hpp"
#include "service/setting.hpp"

namespace api {

void NewDevice(http::App& app, const container::Service& svc, const http::Middleware& u,
               const http::GuardFactory& z) {
  auto s = svc.DeviceService;
  auto settings = svc.SettingService;

  // Store: the extension's marker name is accepted only with the exam-browser secret.
  app.Post("/api/v1/zub-browser/devices", {}, [s, settings](http::Ctx& c) {
    dto::DeviceReq req;
    if (!ReadBody(c, BodyRead{}, req)) return;
    if (req.device_name == domain::kExtensionDeviceName) {
      std::string secret;
      if (!middleware::BearerToken(c.Header("Authorization"), secret) || settings->ValidateSecret(c.base, secret))
        return c.SendStatus(401);
    }
    req.IpAddress = c.ip;
    Answer(c, s->Store(c.Context(), req));
  });

  // Verified
  app.Post("/api/v1/devices/verified", {u, z("0024A")},
           WithBody<dto::DeviceVerifiedReq>([s](http::Ctx& c, dto::DeviceVerifiedReq& req) {
             return s->Verified(c.Context(), req.device_id);
           }));
}

}  // namespace api
