#include "api/media.hpp"

#include "api/respond.hpp"
#include "dto/media.hpp"
#include "service/media.hpp"

namespace api {

void NewMedia(http::App& app, const container::Service& svc, http::Middleware U) {
  auto s = svc.MediaService;
  // The editor's largest body: one image of the largest size as base64.
  app.Post("/api/v1/medias", {U}, WithBody<dto::CreateMediaReq>([s](http::Ctx& c, dto::CreateMediaReq& req) {
             // This route only ever takes a data URL: a client must not make the
             // server copy a file lying on its disk.
             req.is_binnary = false;
             return s->Store(c.Context(), req);
           }),
           http::ImageBody());

  app.Post("/api/v1/medias-bin", {U},
           WithUpload("file", [s](http::Ctx& c, const http::Multipart& form, const std::string& path) {
             dto::CreateMediaReq req;
             req.parent_id = form.Value("parent_id");
             req.media = path;
             req.is_binnary = true;
             return s->Store(c.Context(), req);
           }),
           http::Upload());
}

}  // namespace api
